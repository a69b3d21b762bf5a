// Sessions through the real server: connection authentication, the challenge
// exchange, authorization of calls, the console's client list, the protocol's
// error paths and the stop with sessions connected.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "rpc/KeyedHash.h"
#include "rpc/Product.h"
#include "support/ServerFixture.h"

namespace korvid::test {
namespace {

using client::ECallError;
using client::EClientError;
using client::TCallOptions;
using client::TJson;

// The text every guarded call gets until the session passes the challenge.
const char* const kUnauthorized = "Unauthorized user, all server requests are ignored";

// The error text of a call, or "" when it succeeded.
std::string CallError(client::TKorvidClient& c, const std::string& method,
                      const TJson& params = TJson::object(), const TCallOptions& o = {}) {
  // Only ECallError is caught; a broken connection still escapes and fails the test.
  try {
    c.Call(method, params, o);
    return "";
  } catch (const ECallError& e) {
    return e.what();
  }
}

// SetAddress answering the two challenges with the given functions.
void SetAddress(client::TKorvidClient& c, const std::string& address,
                std::function<std::string(const std::string&)> first,
                std::function<std::string(const std::string&, const std::string&)> second) {
  // reply1 lasts across both callback rounds, so the second answer can build on the first.
  std::string reply1;
  int round = 0;
  TCallOptions o;
  // The server calls callback 1 twice: the first challenge is answered by first, the second by
  // second with that same challenge and the first reply. The callback only runs during Call, so
  // the captured locals are still alive.
  o.Callbacks[1] = [&](const TJson& arg) -> std::optional<TJson> {
    std::string challenge = arg.get<std::string>();
    if (++round == 1) {
      reply1 = first(challenge);
      return TJson(reply1);
    }
    return TJson(second(challenge, reply1));
  };
  // The "$callback" marker with 1 ties this parameter to o.Callbacks[1].
  c.Call("SetAddress", {{"Address", address}, {"AuthenticationCallback", {{"$callback", 1}}}}, o);
}

// The cast to unsigned char keeps tolower defined for bytes above 127.
std::string Lower(std::string s) {
  for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

class SessionTest : public ServerFixture {
 protected:
  // Console output of "c" (the lines after the command was sent).
  std::string ClientList() {
    // Only output after this point is the reply to "c".
    size_t from = Server().OutputSize();
    Server().SendLine("c");
    Server().WaitForOutput(">", from);
    std::string out = Server().Output().substr(from);
    // Cuts off the prompt '>' and anything after it.
    return out.substr(0, out.find('>'));
  }
  // Polls "c" until its output equals `expected` (the server ends a session
  // right after the disconnect, but not synchronously with it).
  bool ClientListBecomes(const std::string& expected) {
    // 200 tries 50 ms apart, about ten seconds plus the time each "c" takes.
    for (int i = 0; i < 200; ++i) {
      if (ClientList() == expected) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
};

TEST_F(SessionTest, HelloIsRefusedWithTheProtocolsMessages) {
  struct {
    std::string name;
    std::function<void(client::TConnectOptions&)> change;
    std::string message;
  } cases[] = {
      {"wrong password",
       [](auto& o) { o.PasswordHash = client::TKorvidClient::ConnectionPassword("wrong"); },
       "Authentication failed"},
      {"lower-case hash", [](auto& o) { o.PasswordHash = Lower(o.PasswordHash); },
       "Authentication failed"},
      {"plain password", [](auto& o) { o.PasswordHash = "secret"; }, "Authentication failed"},
      {"non-empty user", [](auto& o) { o.User = "admin"; }, "Authentication failed"},
      {"protocol 2", [](auto& o) { o.Protocol = 2; }, "Unsupported protocol version 2"},
  };
  // Each case starts from the fixture's correct options and changes one field.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    client::TConnectOptions o = Server().ConnectOptions();
    c.change(o);
    client::TKorvidClient client;
    try {
      // A refused hello surfaces as EClientError carrying the server's message.
      client.Connect(o);
      ADD_FAILURE() << "connected";
    } catch (const EClientError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
    EXPECT_FALSE(client.Connected());
  }
  // The correct hash is upper-case; its lower-case form fails above, so the comparison is
  // case-sensitive.
  EXPECT_EQ(Server().ConnectOptions().PasswordHash, "8617AD69ACDEDCD970067B0C07E39FD4");
  auto ok = Server().Connect();
  EXPECT_EQ(ok->Welcome(), (TJson{{"type", "welcome"},
                                  {"protocol", 1},
                                  {"server", "Korvid Server"},
                                  {"version", "11.2.13.8"}}));
}

TEST_F(SessionTest, OnlyIdentificationPassesUntilTheChallengeIsAnswered) {
  auto c = Server().Connect();
  // Calls the server refuses until the challenge is passed.
  const std::pair<std::string, TJson> guarded[] = {
      {"GetLastError", TJson::object()},
      {"ClearResources", TJson::object()},
      {"DirExists", {{"Directory", "x"}}},
      {"CodeSignApplication", TJson::object()},  // refused before its parameters are read
      {"GDBStop", {{"Id", 1}}},
  };
  for (const auto& [method, params] : guarded) {
    EXPECT_EQ(CallError(*c, method, params), kUnauthorized) << method;
  }
  // Identification calls answer before the challenge.
  EXPECT_EQ(CallError(*c, "SetName", {{"Name", "alice"}}), "");
  EXPECT_EQ(CallError(*c, "VerifyPlatform", {{"APlatform", "Linux64"}}), "");
  EXPECT_EQ(CallError(*c, "Admin.ServerInfo"), "");

  ASSERT_TRUE(c->Authenticate("10.0.0.7"));
  for (const auto& [method, params] : guarded) {
    // After authentication these calls may still fail for other reasons, just not with the refusal
    // text.
    EXPECT_NE(CallError(*c, method, params), kUnauthorized) << method;
  }
  // A fresh session has recorded no error.
  auto other = Server().OpenSession("bob");
  EXPECT_EQ(other->LastError(), (std::pair<std::string, int32_t>("", 0)));
}

TEST_F(SessionTest, WrongAnswersLeaveTheSessionUnauthorizedButRegistered) {
  struct {
    std::string name;
    std::function<std::string(const std::string&, const std::string&)> second;
  } cases[] = {
      {"lower-case hexadecimal",
       [](const std::string& c, const std::string& r1) {
         // The accepted answer is KeyedHash(challenge + first reply + challenge + address) in
         // upper case; the same hash in lower case is wrong.
         return Lower(rpc::KeyedHash(c + r1 + c + "10.0.0.1"));
       }},
      {"another address",
       [](const std::string& c, const std::string& r1) {
         // The right formula, but for an address other than the one set.
         return rpc::KeyedHash(c + r1 + c + "10.0.0.2");
       }},
      {"the challenge", [](const std::string& c, const std::string&) { return c; }},
  };
  // SetAddress itself returns normally on a wrong answer, yet the session stays unauthorized while
  // appearing in the console list under its address.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto c = Server().Connect();
    SetAddress(
        *c, "10.0.0.1", [](const std::string&) { return "r1"; }, k.second);
    EXPECT_EQ(CallError(*c, "GetLastError"), kUnauthorized);
    EXPECT_EQ(ClientList(), "10.0.0.1\n");
    // Closing ends the session, but the list empties asynchronously, hence the polling.
    c->Close();
    EXPECT_TRUE(ClientListBecomes("No client connected\n"));
  }
  // The right answer, for contrast; the challenge is fresh every time.
  auto c = Server().Connect();
  std::string seen;
  SetAddress(
      *c, "10.0.0.1",
      [&](const std::string& challenge) {
        // The challenge is 32 upper-case hexadecimal digits.
        EXPECT_EQ(challenge.size(), 32u);
        EXPECT_EQ(challenge.find_first_not_of("0123456789ABCDEF"), std::string::npos);
        // The first challenge is kept to check that the second round carries the same one.
        seen = challenge;
        return std::string("anything");
      },
      [&](const std::string& challenge, const std::string& r1) {
        EXPECT_EQ(challenge, seen);
        return rpc::KeyedHash(challenge + r1 + challenge + "10.0.0.1");
      });
  EXPECT_EQ(CallError(*c, "GetLastError"), "");
}

TEST_F(SessionTest, SetAddressWithoutCallbackRecordsAnErrorAndStillRegisters) {
  auto c = Server().Connect();
  // With a null callback the call still returns normally; the error is recorded in the session
  // instead.
  c->Call("SetAddress", {{"Address", "192.168.1.5"}, {"AuthenticationCallback", nullptr}});
  EXPECT_EQ(CallError(*c, "GetLastError"), kUnauthorized);
  EXPECT_EQ(ClientList(), "192.168.1.5\n");
  // A second SetAddress may authorize, but the registry refuses the session
  // twice; the first address stays and the first error is still the last one.
  EXPECT_NE(CallError(*c, "SetAddress",
                      {{"Address", "other"}, {"AuthenticationCallback", {{"$callback", 1}}}},
                      [] {
                        // The options are built by a lambda called on the spot. r1 is shared, so
                        // every copy of the callback sees the first reply during the second round.
                        TCallOptions o;
                        auto r1 = std::make_shared<std::string>();
                        o.Callbacks[1] = [r1](const TJson& arg) -> std::optional<TJson> {
                          std::string ch = arg.get<std::string>();
                          // First round: r1 is empty, so "x" is stored and returned. Second round:
                          // the answer is computed from it.
                          if (r1->empty()) return TJson(*r1 = "x");
                          return TJson(rpc::KeyedHash(ch + *r1 + ch + "other"));
                        };
                        return o;
                      }())
                .find("Duplicates not allowed"),
            std::string::npos);
  // The refused second registration kept the first address.
  EXPECT_EQ(ClientList(), "192.168.1.5\n");
  auto [text, code] = c->LastError();
  // The recorded error has code 9 and some text.
  EXPECT_EQ(code, 9);
  EXPECT_FALSE(text.empty());
}

TEST_F(SessionTest, ConsoleListsClientsFromSetAddressToDisconnect) {
  EXPECT_EQ(ClientList(), "No client connected\n");
  auto a = Server().OpenSession("a", "10.1.1.1");
  // A session with an empty address is still listed, as an empty line.
  auto b = Server().OpenSession("b", "");
  EXPECT_EQ(ClientList(), "10.1.1.1\n\n");
  a.reset();
  // Once a is gone, only b's empty line is left.
  EXPECT_TRUE(ClientListBecomes("\n"));
  b.reset();
  EXPECT_TRUE(ClientListBecomes("No client connected\n"));
}

TEST_F(SessionTest, VerifyPlatformAnswersForThisHost) {
  // What a server of each build serves: its own platform, Android, and on
  // 64-bit Windows 32-bit Windows clients too.
  const std::map<std::string, std::set<std::string>> served = {
      {"Linux64", {"Linux64", "Android", "Android64"}},
      {"Win64", {"Win64", "Win32", "Android", "Android64"}}};
  // The platform this build reports as its own, which picks the row of served.
  const std::string platform = rpc::kPlatformName;
  ASSERT_TRUE(served.contains(platform)) << platform;
  auto c = Server().Connect();
  c->Call("SetName", {{"Name", "carol"}});
  // Names are compared with case: "linux64" and "win64" are refused, and so is "".
  for (const std::string asked :
       {"Linux64", "Android", "Android64", "linux64", "Win32", "Win64", "win64", ""}) {
    auto r = c->Call("VerifyPlatform", {{"APlatform", asked}});
    EXPECT_EQ(r.Result, served.at(platform).contains(asked)) << asked;
    EXPECT_EQ(r.Out, (TJson{{"ServerPlatform", platform},
                            {"ServerMajorVersion", 112},
                            {"ServerMinorVersion", 138},
                            {"ScratchDir", NativePath(Server().ScratchDir() + "carol/")}}));
  }
  EXPECT_EQ(c->Call("Admin.ServerInfo", {}).Result, (TJson{{"server", "Korvid Server"},
                                                           {"version", "11.2.13.8"},
                                                           {"protocol", 1},
                                                           {"platform", platform}}));
}

TEST_F(SessionTest, InertMethodsAnswerAtOnce) {
  auto c = Server().OpenSession("inert");
  struct {
    std::string method;
    TJson params;
    TJson result;
    TJson out;
  } cases[] = {
      {"GetXcodeSDKs", TJson::object(), nullptr, TJson::object()},
      {"GetDevices", {{"Device", true}}, nullptr, TJson::object()},
      {"GetProvisionProfiles", {{"DeviceId", "d"}, {"Kind", 1}}, nullptr, TJson::object()},
      {"CodeSignApplication",
       {{"Path", "/nonexistent/x"}, {"Identity", "i"}, {"Entitlement", "e"}, {"NotarizeApp", true}},
       true,
       TJson::object()},
      {"GetDeveloperID",
       {{"ProfilePathOrCertificate", "p"}, {"IsCertificate", false}},
       true,
       {{"DeveloperID", ""}}},
      {"NotarizeApplication",
       {{"Path", "p"},
        {"BundleId", "b"},
        {"UserName", "u"},
        {"Password", "w"},
        {"AdditionalParams", ""},
        {"ListenerCallback", {{"$callback", 1}}}},
       true,
       {{"UUID", ""}}},
      {"GetNotarizationInfo",
       {{"UUID", "x"}, {"UserName", "u"}, {"Password", "p"}, {"Delay", 0}},
       true,
       {{"StatusCode", 0}, {"LogFileURL", ""}}},
      {"CreateUniversalFile",
       {{"SourcePath1", "a"}, {"SourcePath2", "b"}, {"UniversalPath", "c"}, {"KeepSource", true}},
       true,
       TJson::object()},
      {"ClearResources", TJson::object(), true, TJson::object()},
      {"SetSupportSymLink", {{"SupportSymLink", true}}, nullptr, TJson::object()},
  };
  // The callback only records whether it was called; NotarizeApplication is given it, and none of
  // these methods may call it.
  TCallOptions o;
  bool called = false;
  o.Callbacks[1] = [&](const TJson&) -> std::optional<TJson> {
    called = true;
    return TJson(1);
  };
  // Each method answers with its fixed result and out values.
  for (const auto& k : cases) {
    auto r = c->Call(k.method, k.params, o);
    EXPECT_EQ(r.Result, k.result) << k.method;
    EXPECT_EQ(r.Out, k.out) << k.method;
  }
  EXPECT_FALSE(called);
  EXPECT_EQ(c->LastError(), (std::pair<std::string, int32_t>("", 0)));
}

TEST_F(SessionTest, ParameterErrorsAndUnknownMethodsAreAnsweredByName) {
  auto c = Server().OpenSession("params");
  // PutRemoteFile parameters with no Size; with() adds or overrides keys for each case.
  const TJson put = {{"Dir", "d"}, {"Name", "n"}, {"TSDate", 1}, {"TSTime", 2}, {"Path", "p"}};
  auto with = [&](TJson changes) {
    TJson p = put;
    // update replaces any key that changes has and keeps the rest.
    p.update(changes);
    return p;
  };
  // One case per error: a string or a fraction is not an int64, 4294967296 (2^32) overflows int32,
  // parameter and method names are case-sensitive, an unqualified name gets the "TServerMethods."
  // prefix, and Admin has no Shutdown.
  struct {
    std::string method;
    TJson params;
    std::string message;
  } cases[] = {
      {"ListFiles", {{"Attr", 0}, {"IncludesTimeStamp", false}}, "Missing parameter 'Dir'"},
      {"PutRemoteFile", with({{"Size", "12"}}), "Parameter 'Size' must be a 64-bit integer"},
      {"PutRemoteFile", with({{"Size", 1.5}}), "Parameter 'Size' must be a 64-bit integer"},
      {"PutRemoteFile", with({{"Size", 1}, {"TSDate", 4294967296}}),
       "Parameter 'TSDate' must be a 32-bit integer"},
      {"DirExists", {{"directory", "x"}}, "Missing parameter 'Directory'"},
      {"SetSupportSymLink",
       {{"SupportSymLink", "true"}},
       "Parameter 'SupportSymLink' must be a boolean"},
      {"ListFilesEx",
       {{"Dir", ""}, {"Attr", 0}, {"FilterList", "*.txt"}},
       "Parameter 'FilterList' must be a JSON array or null"},
      {"Nope", TJson::object(), "Unknown method 'TServerMethods.Nope'"},
      {"TServerMethods.getlasterror", TJson::object(),
       "Unknown method 'TServerMethods.getlasterror'"},
      {"Admin.Shutdown", TJson::object(), "Unknown method 'Admin.Shutdown'"},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(CallError(*c, k.method, k.params), k.message) << k.method;
  }
  // Errors of the RPC layer leave the session's own error fields alone.
  EXPECT_EQ(c->LastError(), (std::pair<std::string, int32_t>("", 0)));
}

TEST_F(SessionTest, ListMethodsDescribesEveryRemoteMethodBeforeTheHandshake) {
  auto c = Server().Connect();
  TJson all = c->Call("Admin.ListMethods", {}).Result;
  // The server's own methods come first; extension methods follow them.
  TJson list = TJson::array();
  // Keeps only the server's own methods, picked out by their prefix.
  for (const auto& m : all) {
    if (m["method"].get<std::string>().rfind("TServerMethods.", 0) == 0) list.push_back(m);
  }
  // Since all[55] is the last own method, the 56 own methods fill indices 0 to 55, ahead of any
  // extension method.
  ASSERT_EQ(list.size(), 56u);
  EXPECT_EQ(all[55]["method"], "TServerMethods.GetIOSLauncher");
  EXPECT_EQ(list.front()["method"], "TServerMethods.PutFile");
  EXPECT_EQ(list.back()["method"], "TServerMethods.GetIOSLauncher");
  std::map<std::string, TJson> byName;
  for (const auto& m : list) byName[m["method"]] = m;
  // 56 distinct names, so no method is listed twice.
  EXPECT_EQ(byName.size(), 56u);
  // Size is "var", meaning it goes both in and out, and the result is a stream.
  EXPECT_EQ(byName["TServerMethods.GetFile"],
            (TJson{{"method", "TServerMethods.GetFile"},
                   {"params",
                    {{{"name", "Path"}, {"type", "text"}, {"dir", "in"}},
                     {{"name", "TSDate"}, {"type", "int32"}, {"dir", "in"}},
                     {{"name", "TSTime"}, {"type", "int32"}, {"dir", "in"}},
                     {{"name", "Size"}, {"type", "int64"}, {"dir", "var"}},
                     {{"name", "NeedTranslation"}, {"type", "bool"}, {"dir", "in"}}}},
                   {"result", "stream"}}));
  EXPECT_EQ(byName["TServerMethods.SetAddress"]["params"][1],
            (TJson{{"name", "AuthenticationCallback"}, {"type", "callback"}, {"dir", "in"}}));
  EXPECT_EQ(byName["TServerMethods.SetAddress"]["result"], "none");
  EXPECT_EQ(byName["TServerMethods.ListFilesEx"]["params"][2]["type"], "array");
  // GetLastError's first parameter is an out parameter.
  EXPECT_EQ(byName["TServerMethods.GetLastError"]["params"][0]["dir"], "out");
}

TEST_F(SessionTest, BrokenInputClosesOnlyItsOwnConnection) {
  auto good = Server().OpenSession("good");
  // A four-byte big-endian length, then the kind byte. The length counts the kind byte plus the
  // payload, so "{\"type\":" (8 bytes) takes a length of 9.
  auto header = [](uint32_t length, char kind) {
    return std::string{static_cast<char>(length >> 24), static_cast<char>(length >> 16),
                       static_cast<char>(length >> 8), static_cast<char>(length), kind};
  };
  const std::string hash = Server().ConnectOptions().PasswordHash;
  struct {
    std::string name;
    std::string bytes;
    std::string message;
  } cases[] = {
      {"oversize frame", header(64u << 20, 'J'),
       "JSON frame of 67108863 bytes exceeds the limit of 16777216 bytes"},
      {"bad JSON", header(9, 'J') + "{\"type\":", "JSON payload does not parse"},
      {"unknown kind", header(1, 'Q'), "Unknown frame kind 0x51"},
      {"zero length", header(0, 'J'), "Frame length 0 is invalid; it counts the kind byte"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    TRawConnection raw("127.0.0.1", Server().Port());
    ASSERT_EQ(raw.Hello(hash)["type"], "welcome");
    raw.SendBytes(k.bytes);
    // The error has a null id because it belongs to no call, and the server then closes this
    // connection.
    EXPECT_EQ(raw.ReadJson(), (TJson{{"type", "error"}, {"id", nullptr}, {"message", k.message}}));
    EXPECT_TRUE(raw.WaitClosed());
    // The other session recorded no error.
    EXPECT_EQ(good->LastError().second, 0);
  }
  // Before the hello as well.
  TRawConnection raw("127.0.0.1", Server().Port());
  // Length 3 is the kind byte plus "[]": valid JSON, but not an object.
  raw.SendBytes(header(3, 'J') + "[]");
  EXPECT_EQ(raw.ReadJson()["message"], "JSON payload is not an object");
  EXPECT_TRUE(raw.WaitClosed());
  EXPECT_EQ(good->LastError().second, 0);
  EXPECT_TRUE(Server().Running());
}

TEST_F(SessionTest, DisconnectInTheMiddleOfACallEndsOnlyThatSession) {
  auto good = Server().OpenSession("good", "10.9.9.9");
  const std::string hash = Server().ConnectOptions().PasswordHash;
  {
    // Gone while the server waits for a callback answer.
    TRawConnection raw("127.0.0.1", Server().Port());
    ASSERT_EQ(raw.Hello(hash)["type"], "welcome");
    // A call made by hand; the server sends the callback frame and waits for an answer that never
    // comes.
    raw.SendJson(
        {{"type", "call"},
         {"id", 1},
         {"method", "TServerMethods.SetAddress"},
         {"params", {{"Address", "10.8.8.8"}, {"AuthenticationCallback", {{"$callback", 1}}}}}});
    // Leaving the scope closes the connection while the server waits.
    EXPECT_EQ(raw.ReadJson()["type"], "callback");
  }
  {
    // Gone in the middle of an in stream.
    TRawConnection raw("127.0.0.1", Server().Port());
    ASSERT_EQ(raw.Hello(hash)["type"], "welcome");
    // A call whose stream data starts arriving, and then the connection closes.
    raw.SendJson({{"type", "call"},
                  {"id", 1},
                  {"method", "TServerMethods.CleanDir"},
                  {"params", {{"Dir", ""}, {"Stream", {{"$stream", true}}}}}});
    raw.SendFrame(rpc::kFrameData, std::string(100000, 'x'));
  }
  // Neither broken session got registered; only the good session's address is listed.
  EXPECT_TRUE(ClientListBecomes("10.9.9.9\n"));
  EXPECT_EQ(good->LastError().second, 0);
}

TEST_F(SessionTest, StopEndsConnectedSessionsWithoutHanging) {
  auto idle = Server().OpenSession("idle");
  // A session held waiting for a callback answer when the stop begins.
  TRawConnection waiting("127.0.0.1", Server().Port());
  ASSERT_EQ(waiting.Hello(Server().ConnectOptions().PasswordHash)["type"], "welcome");
  waiting.SendJson(
      {{"type", "call"},
       {"id", 1},
       {"method", "TServerMethods.SetAddress"},
       {"params", {{"Address", "x"}, {"AuthenticationCallback", {{"$callback", 1}}}}}});
  EXPECT_EQ(waiting.ReadJson()["type"], "callback");
  TRawConnection silent("127.0.0.1", Server().Port());  // never says hello

  auto start = std::chrono::steady_clock::now();
  // Stop waits up to 60 s and expects the server to exit with 0.
  EXPECT_EQ(Server().Stop(60000), 0) << Server().Output();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_TRUE(waiting.WaitClosed());
  EXPECT_TRUE(silent.WaitClosed());
  // The idle session's connection was closed by the stop, so its next call throws.
  EXPECT_THROW(idle->LastError(), EClientError);
}

}  // namespace
}  // namespace korvid::test
