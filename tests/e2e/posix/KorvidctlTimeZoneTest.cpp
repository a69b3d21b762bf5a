// A client and a server in different time zones: the time stamps on the wire
// are the server's wall-clock time, and the client converts through the
// server (Host.ToUtc / Host.FromUtc), so that times stay exact both ways.
#include <cstring>

#include "e2e/KorvidctlSupport.h"
#include "platform/Files.h"

namespace korvid::test {
namespace {

namespace fs = std::filesystem;
using client::TJson;

constexpr int64_t kNsPerMs = 1000000;

// Instants (ms since 1970 UTC) around the zone changes of both sides.
struct TInstant {
  const char* Name;
  int64_t Ms;
};
constexpr TInstant kInstants[] = {
    {"winter.txt", 1705312800000},            // 2024-01-15 10:00 UTC
    {"summer.txt", 1719837296789},            // 2024-07-01 12:34:56.789 UTC
    {"ny-before-spring.txt", 1710053999000},  // 01:59:59 in New York, then 03:00
    {"ny-after-spring.txt", 1710054000000},
    // 02:30 twice in Sydney (its clocks go back at 03:00): two distinct times
    // in New York.
    {"sydney-first-0230.txt", 1712417400000},
    {"sydney-second-0230.txt", 1712421000000},
};

class KorvidctlTimeZones : public KorvidctlFixture {
 protected:
  TServerOptions Options() const override {
    TServerOptions o;
    o.Env = {"TZ=America/New_York"};
    return o;
  }
  void SetUp() override {
    if (!fs::exists("/usr/share/zoneinfo/America/New_York")) {
      GTEST_SKIP() << "no time-zone data (tzdata, scripts/deps.sh)";
    }
    KorvidctlFixture::SetUp();
  }
  // korvidctl under the time zone `tz`.
  TCtlResult CtlIn(const std::string& tz, const std::vector<std::string>& args) {
    std::vector<std::string> all = {"TZ=" + tz, KORVIDCTL_BIN};
    for (const std::string& a : CtlArgs(args)) all.push_back(a);
    return RunEnv(all);
  }
  TCtlResult RunEnv(const std::vector<std::string>& args) {
    TChildProcess child({"/usr/bin/env", args, "", false});
    child.CloseInput();
    TCtlResult r;
    std::optional<int> code = child.WaitExit(120000);
    r.Code = code ? *code : -1;
    r.Output = child.Output();
    return r;
  }
};

TEST_F(KorvidctlTimeZones, SyncPutAndGetKeepExactTimesAcrossZones) {
  const std::string tree = Temp("tree");
  for (const TInstant& t : kInstants) {
    WriteFile(tree + "/" + t.Name, t.Name);
    platform::SetFileMTimeNs(tree + "/" + t.Name, t.Ms * kNsPerMs + 123456);  // sub-ms part is cut
  }
  // Zones with summer time on either half of the globe, and the server's own.
  for (const char* tz : {"Australia/Sydney", "Europe/Berlin", "America/New_York"}) {
    SCOPED_TRACE(tz);
    const std::string remote = std::string("demo-") + (std::strchr(tz, '/') + 1);
    TCtlResult sync = CtlIn(tz, {"sync", tree, remote});
    ASSERT_EQ(sync.Code, 0) << sync.Output;
    for (const TInstant& t : kInstants) {
      EXPECT_EQ(MtimeMs(Session() + remote + "/" + t.Name), t.Ms) << t.Name;
    }
    // Nothing changed, nothing goes again.
    TCtlResult again = CtlIn(tz, {"--json", "sync", "--dry-run", tree, remote});
    ASSERT_EQ(again.Code, 0) << again.Output;
    EXPECT_EQ(TJson::parse(again.Output)["upload"], TJson::array()) << again.Output;

    const std::string back = Temp(remote + "-back");
    TCtlResult fetched = CtlIn(tz, {"get", "-r", remote, back});
    ASSERT_EQ(fetched.Code, 0) << fetched.Output;
    TCtlResult one = CtlIn(tz, {"get", remote + "/summer.txt", back + "-summer.txt"});
    ASSERT_EQ(one.Code, 0) << one.Output;
    EXPECT_EQ(MtimeMs(back + "-summer.txt"), kInstants[1].Ms);
    for (const TInstant& t : kInstants) EXPECT_EQ(MtimeMs(back + "/" + t.Name), t.Ms) << t.Name;

    TCtlResult put = CtlIn(tz, {"put", tree + "/winter.txt", remote + "/put-winter.txt"});
    ASSERT_EQ(put.Code, 0) << put.Output;
    EXPECT_EQ(MtimeMs(Session() + remote + "/put-winter.txt"), kInstants[0].Ms);
  }
}

TEST_F(KorvidctlTimeZones, HostMethodsConvertWithTheServersRules) {
  auto session = Server().OpenSession("alice");
  // 2024-01-15 is day 738900; New York is 5 hours behind UTC in winter and
  // 4 in summer.
  struct {
    int32_t Date;
    int32_t Time;
    int64_t UtcMs;
  } cases[] = {
      {738900, 5 * 3600000, 1705312800000},
      {739068, 8 * 3600000 + 34 * 60000 + 56789, 1719837296789},
      {738955, 1 * 3600000 + 59 * 60000 + 59000, 1710053999000},  // 2024-03-10
      {738955, 3 * 3600000, 1710054000000},
  };
  TJson stamps = TJson::array();
  TJson times = TJson::array();
  for (const auto& c : cases) {
    stamps.push_back({c.Date, c.Time});
    times.push_back(c.UtcMs);
  }
  EXPECT_EQ(session->Call("Host.ToUtc", {{"Stamps", stamps}}).Result, times);
  EXPECT_EQ(session->Call("Host.FromUtc", {{"Times", times}}).Result, stamps);

  TJson tooMany = TJson::array();
  for (int i = 0; i < 4097; ++i) tooMany.push_back(0);
  struct {
    const char* Method;
    TJson Params;
    std::string Error;
  } refused[] = {
      {"Host.ToUtc",
       {{"Stamps", {{0, 5}}}},
       "Host.ToUtc: time stamp 0: '0.5' is not a valid timestamp"},
      {"Host.ToUtc", {{"Stamps", {{738900, 86400000}}}}, "'738900.86400000' is not a valid"},
      {"Host.ToUtc", {{"Stamps", {{738900, 0}, {"x", 1}}}}, "time stamp 1 is not a pair"},
      {"Host.ToUtc", {{"Stamps", {{738900, int64_t{1} << 40}}}}, "time stamp 0 is not a pair"},
      {"Host.ToUtc", {{"Stamps", nullptr}}, "Host.ToUtc wants an array of time stamps"},
      {"Host.FromUtc", {{"Times", {int64_t{1} << 60}}}, "time 0 (1152921504606846976) is not"},
      {"Host.FromUtc", {{"Times", {1.5}}}, "within the years 1 to 9999"},
      {"Host.FromUtc", {{"Times", tooMany}}, "takes at most 4096 times per call, not 4097"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.Params.dump());
    try {
      session->Call(r.Method, r.Params);
      ADD_FAILURE() << "accepted";
    } catch (const client::ECallError& e) {
      EXPECT_TRUE(Contains(e.what(), r.Error)) << e.what();
    }
  }
  // The session stays usable.
  EXPECT_EQ(session->Call("Host.FromUtc", {{"Times", TJson::array()}}).Result, TJson::array());
}

}  // namespace
}  // namespace korvid::test
