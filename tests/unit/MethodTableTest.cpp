/*
 * Tests TMethodTable. It binds a remote method name to a session member function and a list of
 * parameter names. On Invoke it decodes each named JSON parameter to the argument's C++ type, then
 * returns the function's result along with its var and out arguments as JSON. TFakeSession
 * supplies one function with every parameter kind, and TFakeContext hands Invoke a fixed parameter
 * object with no streams or callbacks. The last test checks the real server table's size, order
 * and descriptions.
 */
#include "rpc/MethodTable.h"

#include <gtest/gtest.h>

#include "methods/ServerMethods.h"

namespace korvid::rpc {
namespace {

// A session class small enough to see every parameter kind at work.
class TFakeSession {
 public:
  // Text, Small, Big and Flag are inputs. Back is read and written back, and Count is only
  // written. The result depends on Flag and Big, so a bool result can be checked.
  bool Mixed(const std::string& Text, int32_t Small, int64_t Big, bool Flag, std::string& Back,
             int32_t& Count) {
    Back = Text + "!";
    Count = Small + 1;
    return Flag && Big > 0;
  }
  void Nothing() {}
};

class TFakeContext : public TCallContext {
 public:
  explicit TFakeContext(TJson params) : params_(std::move(params)) {}
  const TJson& Params() const override { return params_; }
  // Returning nullptr here shows that neither fake method needs a stream or a callback.
  TInStream* InStream(const std::string&) override { return nullptr; }
  TCallback* Callback(int64_t) override { return nullptr; }

 private:
  TJson params_;
};

TMethodTable<TFakeSession> FakeTable() {
  TMethodTable<TFakeSession> t;
  // A plain name marks an input, "var " a reference that is read and sent back, and "out " a
  // reference that is only sent back. The names follow the function's parameters in order.
  t.Add("Fake.Mixed", &TFakeSession::Mixed,
        {"Text", "Small", "Big", "Flag", "var Back", "out Count"});
  t.Add("Fake.Nothing", &TFakeSession::Nothing, {});
  return t;
}

TEST(MethodTable, DecodesParamsAndReturnsResultAndOutValues) {
  auto table = FakeTable();
  TFakeSession s;
  // Count is left out because an out value is never read, and Back's "x" is overwritten.
  TFakeContext ctx({{"Text", "hi"}, {"Small", 41}, {"Big", 5}, {"Flag", true}, {"Back", "x"}});
  auto res = table.Find("Fake.Mixed")->Invoke(s, ctx);
  // Flag true and Big 5 > 0 give true. Back becomes "hi!" and Count becomes 41 + 1 = 42.
  EXPECT_EQ(res.Result, true);
  EXPECT_EQ(res.Out, (TJson{{"Back", "hi!"}, {"Count", 42}}));
}

TEST(MethodTable, ParameterErrorsNameTheParameter) {
  auto table = FakeTable();
  TFakeSession s;
  // Each case breaks exactly one parameter. 2147483648 is one past the largest 32-bit value, 1.5
  // is not whole, the largest unsigned 64-bit value does not fit a signed one, and 1 is not taken
  // as a boolean.
  struct {
    TJson params;
    const char* message;
  } cases[] = {
      {{{"Small", 1}, {"Big", 1}, {"Flag", true}, {"Back", ""}}, "Missing parameter 'Text'"},
      {{{"Text", 1}, {"Small", 1}, {"Big", 1}, {"Flag", true}, {"Back", ""}},
       "Parameter 'Text' must be a text"},
      {{{"Text", ""}, {"Small", 2147483648LL}, {"Big", 1}, {"Flag", true}, {"Back", ""}},
       "Parameter 'Small' must be a 32-bit integer"},
      {{{"Text", ""}, {"Small", 1.5}, {"Big", 1}, {"Flag", true}, {"Back", ""}},
       "Parameter 'Small' must be a 32-bit integer"},
      {{{"Text", ""}, {"Small", 1}, {"Big", 18446744073709551615ULL}, {"Flag", true}, {"Back", ""}},
       "Parameter 'Big' must be a 64-bit integer"},
      {{{"Text", ""}, {"Small", 1}, {"Big", 1}, {"Flag", 1}, {"Back", ""}},
       "Parameter 'Flag' must be a boolean"},
      {{{"Text", ""}, {"Small", 1}, {"Big", 1}, {"Flag", true}}, "Missing parameter 'Back'"},
  };
  for (const auto& c : cases) {
    TFakeContext ctx(c.params);
    try {
      table.Find("Fake.Mixed")->Invoke(s, ctx);
      ADD_FAILURE() << "no error for " << c.params.dump();
    } catch (const EParamError& e) {
      EXPECT_STREQ(e.what(), c.message) << c.params.dump();
    }
  }
}

// Add checks the names against the signature and throws for each of these: two names for six
// parameters, "var" on a by-value bool, and a plain name on a reference parameter.
TEST(MethodTable, RejectsNamesThatDoNotMatchTheSignature) {
  TMethodTable<TFakeSession> t;
  EXPECT_THROW(t.Add("Fake.Mixed", &TFakeSession::Mixed, {"Text", "Small"}), std::logic_error);
  EXPECT_THROW(t.Add("Fake.Mixed", &TFakeSession::Mixed,
                     {"Text", "Small", "Big", "var Flag", "var Back", "out Count"}),
               std::logic_error);
  EXPECT_THROW(t.Add("Fake.Mixed", &TFakeSession::Mixed,
                     {"Text", "Small", "Big", "Flag", "Back", "out Count"}),
               std::logic_error);
}

TEST(MethodTable, ServerMethodsDescribeEveryRemoteMethodInOrder) {
  const auto& table = TServerMethods::MethodTable();
  TJson list = table.Describe();
  // Describe lists the methods in the order they were added. Each entry has a result type and
  // params with a name, a type and a dir.
  ASSERT_EQ(list.size(), 56u);
  EXPECT_EQ(list.front()["method"], "TServerMethods.PutFile");
  EXPECT_EQ(list.back()["method"], "TServerMethods.GetIOSLauncher");
  const TJson& fileExists = list[13];
  EXPECT_EQ(fileExists["method"], "TServerMethods.FileExists");
  EXPECT_EQ(fileExists["result"], "bool");
  EXPECT_EQ(fileExists["params"][0], (TJson{{"name", "Path"}, {"type", "text"}, {"dir", "var"}}));
  EXPECT_EQ(fileExists["params"][3], (TJson{{"name", "Size"}, {"type", "int64"}, {"dir", "out"}}));
  EXPECT_EQ(table.Find("TServerMethods.GetFile")->Result, KParamType::Stream);
  // Lookup is case-sensitive, so the lowercase name finds nothing.
  EXPECT_EQ(table.Find("TServerMethods.putfile"), nullptr);
}

}  // namespace
}  // namespace korvid::rpc
