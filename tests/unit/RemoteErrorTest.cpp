// The one error path of the remote methods: what a method throws becomes the
// last error and the method's failure value, once, in the method table.
#include "methods/RemoteError.h"

#include <gtest/gtest.h>

#include "rpc/MethodTable.h"
#include "support/FileMethodsFixture.h"

namespace korvid {
namespace {

using methods::ERemoteError;
using rpc::TCallContext;
using rpc::TJson;

class TFakeContext : public TCallContext {
 public:
  explicit TFakeContext(TJson params) : params_(std::move(params)) {}
  const TJson& Params() const override { return params_; }
  rpc::TInStream* InStream(const std::string&) override { return nullptr; }
  rpc::TCallback* Callback(int64_t) override { return nullptr; }

 private:
  TJson params_;
};

class TOneByte : public rpc::TOutStream {
 public:
  int64_t Read(void*, int64_t) override { return 0; }
};

// A session whose methods fail as told: 0 succeeds, 1 a remote error with a
// code, 2 a remote error with a text only, 3 another std::exception, 4 an
// exception of no standard type.
class TFailingSession {
 public:
  methods::TLastError LastError() { return methods::TLastError(text_, code_); }

  bool Flag(int32_t How, int32_t& Out) {
    Out = 7;
    Fail(How);
    return true;
  }
  std::string Text(int32_t How) { return Fail(How), "done"; }
  TJson List(int32_t How) { return Fail(How), TJson::array({1}); }
  std::unique_ptr<rpc::TOutStream> Stream(int32_t How) {
    Fail(How);
    return std::make_unique<TOneByte>();
  }
  void Nothing(int32_t How) { Fail(How); }

  std::string text_ = "earlier";
  int32_t code_ = 3;

 private:
  static void Fail(int32_t how) {
    switch (how) {
      case 1:
        throw ERemoteError(6, "refused");
      case 2:
        throw ERemoteError::TextOnly("text only");
      case 3:
        throw std::runtime_error("broken");
      case 4:
        throw 42;
      default:
        break;
    }
  }
};

struct TRecording {
  template <class R, class F>
  static R Run(TFailingSession& session, F&& call) {
    return methods::RunRecordingErrors<R>(session.LastError(), std::forward<F>(call));
  }
};

rpc::TMethodTable<TFailingSession> FailingTable() {
  using S = TFailingSession;
  rpc::TMethodTable<S> t;
  t.Add<TRecording>("F.Flag", &S::Flag, {"How", "out Out"});
  t.Add<TRecording>("F.Text", &S::Text, {"How"});
  t.Add<TRecording>("F.List", &S::List, {"How"});
  t.Add<TRecording>("F.Stream", &S::Stream, {"How"});
  t.Add<TRecording>("F.Nothing", &S::Nothing, {"How"});
  t.Add("F.Raising", &S::Flag, {"How", "out Out"});
  return t;
}

TEST(RemoteErrors, TableRecordsWhatAMethodThrowsAndAnswersItsFailureValue) {
  const auto table = FailingTable();
  const struct {
    const char* alias;
    TJson success;  // the result of a call that succeeds
    TJson failure;  // the result of a call that fails
  } methods[] = {
      {"F.Flag", true, false},
      {"F.Text", "done", ""},
      {"F.List", TJson::array({1}), nullptr},
      {"F.Stream", TJson{{"$stream", true}}, nullptr},
      {"F.Nothing", nullptr, nullptr},
  };
  const struct {
    int32_t how;
    std::string text;
    int32_t code;
  } failures[] = {
      {0, "earlier", 3},
      {1, "refused", 6},
      {2, "text only", 3},
      {3, "broken", kErrOther},
  };
  for (const auto& m : methods) {
    for (const auto& f : failures) {
      TFailingSession s;
      TFakeContext ctx(TJson{{"How", f.how}});
      rpc::TCallResult res = table.Find(m.alias)->Invoke(s, ctx);
      EXPECT_EQ(res.Result, f.how == 0 ? m.success : m.failure) << m.alias << " " << f.how;
      EXPECT_EQ(res.Stream != nullptr, f.how == 0 && m.success.is_object()) << m.alias;
      EXPECT_EQ(s.text_, f.text) << m.alias << " " << f.how;
      EXPECT_EQ(s.code_, f.code) << m.alias << " " << f.how;
    }
  }
}

TEST(RemoteErrors, OutValuesSetBeforeTheFailureStillTravel) {
  const auto table = FailingTable();
  TFailingSession s;
  TFakeContext ctx(TJson{{"How", 1}});
  rpc::TCallResult res = table.Find("F.Flag")->Invoke(s, ctx);
  EXPECT_EQ(res.Result, false);
  EXPECT_EQ(res.Out, (TJson{{"Out", 7}}));
}

TEST(RemoteErrors, WhatTheConventionDoesNotCoverTravelsAndRecordsNothing) {
  const auto table = FailingTable();
  TFailingSession s;
  TFakeContext missing(TJson::object());
  EXPECT_THROW(table.Find("F.Flag")->Invoke(s, missing), rpc::EParamError);
  TFakeContext odd(TJson{{"How", 4}});
  EXPECT_THROW(table.Find("F.Text")->Invoke(s, odd), int);
  TFakeContext plain(TJson{{"How", 1}});
  EXPECT_THROW(table.Find("F.Raising")->Invoke(s, plain), ERemoteError);
  EXPECT_EQ(s.text_, "earlier");
  EXPECT_EQ(s.code_, 3);
}

// ---- The server's own table --------------------------------------------------

class ServerMethodsErrorPath : public test::FileMethodsTest {
 protected:
  void SetUp() override {
    FileMethodsTest::SetUp();
    context_ = std::make_unique<test::TSessionContext>(
        test::MakeConfiguration({"-password=x", "-scratchdir=" + Base()}));
    session_ = std::make_unique<TServerMethods>(*context_);
    session_->SetName("alice");
  }
  // Calls `alias` through the server's table; the result, or nullopt when the
  // call raised.
  std::optional<TJson> Invoke(const std::string& alias, TJson params) {
    TFakeContext ctx(std::move(params));
    try {
      return TServerMethods::MethodTable().Find(alias)->Invoke(*session_, ctx).Result;
    } catch (const std::runtime_error&) {
      return std::nullopt;
    }
  }
  std::string LastText(int32_t& code) { return session_->GetLastError(code); }

  std::unique_ptr<test::TSessionContext> context_;
  std::unique_ptr<TServerMethods> session_;
};

TEST_F(ServerMethodsErrorPath, FileMethodsRecordFailuresAndPathMethodsRaiseThem) {
  const std::string nul("x\0y", 3);
  const struct {
    const char* alias;
    TJson params;
    std::optional<TJson> result;  // nullopt: the call raises
    int32_t code;                 // the recorded code afterwards
    const char* text;             // the start of the recorded text
  } cases[] = {
      {"ExpandAllPaths", {{"Paths", nul}}, false, kErrOther, "Invalid path"},
      {"RemoveFile", {{"Path", "../../x"}}, false, kErrRestricted, "Deleting file(s)"},
      {"ListFilesEx",
       {{"Dir", "none"}, {"Attr", 0}, {"FilterList", nullptr}},
       nullptr,
       kErrDirNotFound,
       "Directory does not exist: "},
      {"CreateSymLink",
       {{"Path", "none"}, {"LinkPath", "l"}},
       false,
       kErrNotFound,
       "File does not exist: "},
      {"GetFile",
       {{"Path", "a"},
        {"TSDate", test::kDate},
        {"TSTime", 0},
        {"Size", 0},
        {"NeedTranslation", true}},
       nullptr,
       1,
       "Unable to preprocess file '"},
      {"ExpandPath", {{"Path", nul}}, std::nullopt, 1, "earlier"},
      {"DirExists", {{"Directory", nul}}, std::nullopt, 1, "earlier"},
      {"SetName", {{"Name", nul}}, std::nullopt, 1, "earlier"},
      {"GetSymLinkInfo", {{"Path", "anything"}}, nullptr, 1, "earlier"},
  };
  for (const auto& c : cases) {
    session_->LastError().Record("earlier", 1);
    std::optional<TJson> result = Invoke(std::string("TServerMethods.") + c.alias, c.params);
    EXPECT_EQ(result, c.result) << c.alias;
    int32_t code = 0;
    const std::string text = LastText(code);
    EXPECT_EQ(code, c.code) << c.alias;
    EXPECT_EQ(text.rfind(c.text, 0), 0u) << c.alias << ": " << text;
  }
}

}  // namespace
}  // namespace korvid
