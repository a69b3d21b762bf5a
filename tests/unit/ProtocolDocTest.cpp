// The method list of docs/protocol.md against the method table the server
// dispatches by: names, parameter names in order, their types and
// directions, and results. Two parameters of one type swapped in the table
// (or in the document) show up here as a differing row.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "methods/ServerMethods.h"
#include "rpc/MethodTable.h"

namespace korvid {
namespace {

const std::string kDoc = std::string(KORVID_SOURCE_DIR) + "/docs/protocol.md";

// The rows of the method table in section 8 of the document, as written.
std::vector<std::string> DocumentedRows(std::istream& in) {
  std::vector<std::string> rows;
  bool inSection = false;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("## ", 0) == 0) inSection = line.rfind("## 8. ", 0) == 0;
    if (inSection && line.rfind("| `", 0) == 0) rows.push_back(line);
  }
  return rows;
}

// One row in the document's form:
// | `Name` | A: text, var B: int32, out C: bool | result |
std::string RenderRow(const rpc::TJson& method) {
  std::string name = method["method"].get<std::string>();
  const std::string prefix = "TServerMethods.";
  if (name.rfind(prefix, 0) == 0) name = name.substr(prefix.size());
  std::string params;
  for (const rpc::TJson& p : method["params"]) {
    if (!params.empty()) params += ", ";
    const std::string dir = p["dir"].get<std::string>();
    if (dir != "in") params += dir + " ";
    params += p["name"].get<std::string>() + ": " + p["type"].get<std::string>();
  }
  return "| `" + name + "` | " + params + " | " + method["result"].get<std::string>() + " |";
}

TEST(ProtocolDocTest, MethodListMatchesTheMethodTable) {
  std::ifstream in(kDoc, std::ios::binary);
  if (!in) {
#ifdef _WIN32
    GTEST_SKIP() << "the source tree is not reachable from here: " << kDoc;
#else
    FAIL() << "cannot read " << kDoc;
#endif
  }
  const std::vector<std::string> documented = DocumentedRows(in);
  std::vector<std::string> rendered;
  for (const rpc::TJson& m : TServerMethods::MethodTable().Describe()) {
    rendered.push_back(RenderRow(m));
  }
  ASSERT_FALSE(documented.empty()) << "no method rows in section 8 of " << kDoc;
  // Row by row, so that a difference names the method.
  for (size_t i = 0; i < std::max(documented.size(), rendered.size()); ++i) {
    EXPECT_EQ(i < documented.size() ? documented[i] : "(no row)",
              i < rendered.size() ? rendered[i] : "(no method)")
        << "row " << i + 1 << " of the method list in " << kDoc;
  }
}

}  // namespace
}  // namespace korvid
