// Names beyond ASCII on every command line: the server's scratch directory
// given at its start, and korvidctl's local and remote names. Each comes
// back exactly as typed, from the server's listing and on the local disk
// (on Windows the programs' arguments pass the ANSI code page otherwise).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "KorvidctlSupport.h"
#include "platform/Files.h"

namespace korvid::test {
namespace {

using client::TJson;

class KorvidctlNamesTest : public KorvidctlFixture {
 protected:
  TServerOptions Options() const override {
    TServerOptions options;
    options.ScratchDir = base_.File("Ablage-\xc3\xa4ra-\xd0\xbf\xd0\xb0\xd0\xbf\xd0\xba\xd0\xb0");
    platform::CreateDirectories(options.ScratchDir);
    return options;
  }

 private:
  TTempDir base_;
};

std::vector<std::string> Sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(KorvidctlNamesTest, NonAsciiNamesComeBackExactlyAsTyped) {
  const std::vector<std::string> names = Sorted({
      "Gr\xc3\xbc\xc3\x9f\x65.txt",                      // Grüße.txt
      "\xd1\x84\xd0\xb0\xd0\xb9\xd0\xbb.txt",            // файл.txt
      "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.bin",        // 日本語.bin
      "\xcf\x89\xce\xbc\xce\xad\xce\xb3\xce\xb1 x.txt",  // ωμέγα x.txt
  });
  const std::string local = Temp("Quelle-\xd0\xb8\xd1\x81\xd1\x82");
  const std::string remote = "Ziel-\xe7\x9b\xae\xe6\xa0\x87";
  for (const std::string& name : names) WriteFile(local + "/" + name, name);

  TCtlResult sync = Ctl({"sync", local, remote});
  ASSERT_EQ(sync.Code, 0) << sync.Output;
  for (const std::string& name : names) {
    EXPECT_EQ(ReadFile(Session() + remote + "/" + name), name) << name;
  }

  TCtlResult ls = Ctl({"ls", "--json", remote});
  ASSERT_EQ(ls.Code, 0) << ls.Output;
  std::vector<std::string> listed;
  const TJson listing = TJson::parse(ls.Output);
  for (const TJson& entry : listing["entries"]) listed.push_back(entry["name"]);
  EXPECT_EQ(Sorted(listed), names);

  const std::string back = Temp("zur\xc3\xbc\x63k");
  TCtlResult get = Ctl({"get", "-r", remote, back});
  ASSERT_EQ(get.Code, 0) << get.Output;
  std::vector<std::string> local_names;
  for (const platform::TDirEntry& e : platform::ListDirectory(back)) local_names.push_back(e.Name);
  EXPECT_EQ(Sorted(local_names), names);
}

}  // namespace
}  // namespace korvid::test
