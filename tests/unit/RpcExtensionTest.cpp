// Extension methods: a second method table whose methods run on a per-session
// extension object, behind the same authorization rule as the session's own.
#include <gtest/gtest.h>

#include <thread>

#include "rpc/Connection.h"
#include "rpc/Service.h"
#include "support/MemoryTransport.h"

namespace korvid::rpc {
namespace {

// Counts TSession objects now alive: the constructor adds one and the destructor takes one away,
// so it is back to zero once every session has been destroyed.
std::atomic<int> gLiveSessions{0};
// Bumped by a TExtension destructor that runs when the live-session count is already zero; the
// teardown test expects this counter unchanged across Close.
std::atomic<int> gExtensionsOutlivingSession{0};

// Login sets Authorized, which the authorization lambda in MakeService checks before any call
// other than Main.Login.
struct TSession {
  TSession() { ++gLiveSessions; }
  ~TSession() { --gLiveSessions; }
  void Login(const std::string& Name) {
    Authorized = true;
    UserName = Name;
  }
  bool Authorized = false;
  std::string UserName;
  bool Alive = true;
};

// Keeps a reference to the session it serves, so it must be destroyed before that session; its
// destructor records any case where it was not.
class TExtension {
 public:
  explicit TExtension(TSession& session) : session_(session) {}
  ~TExtension() {
    if (gLiveSessions == 0) ++gExtensionsOutlivingSession;
  }
  // Sees the session's state and keeps its own between calls.
  std::string Who(int32_t& Calls) {
    // Pre-increment on the object's own counter, so the first call on a session reports 1 and the
    // next one 2.
    Calls = ++calls_;
    return session_.UserName;
  }

 private:
  TSession& session_;
  int32_t calls_ = 0;
};

const TMethodTable<TSession>& SessionTable() {
  // Built once on first use by an immediately invoked lambda and then shared by every test.
  static const TMethodTable<TSession> table = [] {
    TMethodTable<TSession> t;
    t.Add("Main.Login", &TSession::Login, {"Name"});
    return t;
  }();
  return table;
}

const TMethodTable<TExtension>& ExtensionTable(const std::string& alias = "Ext.Who") {
  // Holds one table per alias for the whole process; the empty-methods check adds the method only
  // on the first request, so asking again for an alias returns the same table unchanged.
  static std::map<std::string, TMethodTable<TExtension>> tables;
  auto& t = tables[alias];
  if (t.Methods().empty()) t.Add(alias, &TExtension::Who, {"out Calls"});
  return t;
}

TTableService<TSession, TExtension> MakeService(const TMethodTable<TExtension>& extensions) {
  // The first lambda accepts any user and password at hello; the second admits a call only on an
  // authorized session or to Main.Login, so Ext.Who before login gets "Refused".
  return TTableService<TSession, TExtension>(
      SessionTable(), extensions, [](const std::string&, const std::string&) { return true; },
      [](const TSession& s, const std::string& alias) {
        return s.Authorized || alias == "Main.Login";
      },
      "Refused", TJson::object());
}

class ExtensionTest : public ::testing::Test {
 protected:
  ExtensionTest() {
    auto [server, client] = TMemoryTransport::Pair();
    client_ = std::move(client);
    reader_ = std::make_unique<TFrameReader>(*client_, 1u << 30, 1u << 30);
    writer_ = std::make_unique<TFrameWriter>(*client_);
    connection_ = std::make_unique<TConnection>(service_, std::move(server), TConnectionOptions{});
    // Serve runs on its own thread until the client end shuts down; Close joins it.
    thread_ = std::thread([this] { connection_->Serve(); });
    // The password "x" passes because the login lambda accepts anything; the welcome must come
    // back before any test starts.
    writer_->WriteJson(R"({"type":"hello","protocol":1,"user":"","password":"x"})");
    EXPECT_EQ(Next()["type"], "welcome");
  }
  ~ExtensionTest() override { Close(); }
  void Close() {
    // Shutting down the client end lets Serve return so join can finish; the joinable check makes
    // a second Close, from the destructor, do nothing.
    client_->Shutdown();
    if (thread_.joinable()) thread_.join();
  }
  TJson Next() {
    TFrame f;
    // Waits at most 20 seconds and returns JSON null if no frame arrives.
    if (!reader_->Next(f, std::chrono::steady_clock::now() + std::chrono::seconds(20))) {
      return nullptr;
    }
    return TJson::parse(f.Payload);
  }
  TJson Call(const std::string& method, TJson params = TJson::object()) {
    writer_->WriteJson(
        TJson{{"type", "call"}, {"id", 1}, {"method", method}, {"params", params}}.dump());
    return Next();
  }

  // Declared before connection_, so the service is built first and destroyed last.
  TTableService<TSession, TExtension> service_ = MakeService(ExtensionTable());
  std::unique_ptr<TMemoryTransport> client_;
  std::unique_ptr<TFrameReader> reader_;
  std::unique_ptr<TFrameWriter> writer_;
  std::unique_ptr<TConnection> connection_;
  std::thread thread_;
};

TEST_F(ExtensionTest, RefusedBeforeAuthorizationThenRunsOnItsOwnObjectBesideTheSession) {
  EXPECT_EQ(Call("Ext.Who"), (TJson{{"type", "error"}, {"id", 1}, {"message", "Refused"}}));
  EXPECT_EQ(Call("Main.Login", {{"Name", "ann"}})["type"], "result");
  TJson first = Call("Ext.Who");
  EXPECT_EQ(first["result"], "ann");
  EXPECT_EQ(first["out"], (TJson{{"Calls", 1}}));
  EXPECT_EQ(Call("Ext.Who")["out"]["Calls"], 2);  // one object for the whole session
  EXPECT_EQ(Call("Ext.Nope")["message"], "Unknown method 'Ext.Nope'");
}

TEST_F(ExtensionTest, ListMethodsNamesExtensionsAfterTheSessionMethods) {
  TJson list = Call("Admin.ListMethods")["result"];
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["method"], "Main.Login");
  EXPECT_EQ(list[1], (TJson{{"method", "Ext.Who"},
                            {"params", {{{"name", "Calls"}, {"type", "int32"}, {"dir", "out"}}}},
                            {"result", "text"}}));
}

TEST_F(ExtensionTest, ExtensionObjectGoesBeforeTheSessionItServes) {
  Call("Main.Login", {{"Name", "ann"}});
  Call("Ext.Who");
  int outliving = gExtensionsOutlivingSession;
  Close();
  // Once Close returns no session is left, and the unchanged counter shows the extension object
  // was destroyed before its session.
  EXPECT_EQ(gLiveSessions, 0);
  EXPECT_EQ(gExtensionsOutlivingSession, outliving);
}

TEST(ExtensionTable, AliasesNeedANamespaceOfTheirOwn) {
  // The aliases are refused with std::logic_error when the service is built: no dot, an empty
  // side, two dots, or the prefixes Admin, TServerMethods and Main; Host.Who is accepted.
  for (const char* alias :
       {"NoDot", ".Who", "Ext.", "A.B.C", "Admin.Who", "TServerMethods.Who", "Main.Login"}) {
    SCOPED_TRACE(alias);
    EXPECT_THROW(MakeService(ExtensionTable(alias)), std::logic_error);
  }
  EXPECT_NO_THROW(MakeService(ExtensionTable("Host.Who")));
}

}  // namespace
}  // namespace korvid::rpc
