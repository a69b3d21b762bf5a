// File times and time-stamp pairs under zones chosen through TZ, which only
// the POSIX C library reads (a Windows machine's zone is the system's own).
#include <gtest/gtest.h>

#include <ctime>
#include <optional>

#include "client/TimeStamp.h"
#include "support/ScopedEnv.h"

namespace korvid::client {
namespace {

// A file stamped from a pair must read back as the same pair, in whatever
// zone the machine is, or sync would upload unchanged files again.
TEST(TimeStampTest, FileTimesRoundTripInSeveralZones) {
  {
    test::TScopedEnv tz("TZ", std::nullopt);
    for (const char* zone :
         {"UTC0", "CET-1CEST,M3.5.0,M10.5.0/3", "EST5EDT,M3.2.0,M11.1.0", "NPT-5:45"}) {
      SCOPED_TRACE(zone);
      tz.Set(zone);
      tzset();
      // Mid-winter, mid-summer, a negative time and sub-millisecond parts.
      for (int64_t ns : {int64_t{1700000000123456789}, int64_t{1720000000999999999},
                         int64_t{-86400000000001}, int64_t{1000000}}) {
        TTimeStamp stamp = TimeStampFromFileTime(ns);
        EXPECT_TRUE(IsValidTimeStamp(stamp));
        const int64_t back = FileTimeFromTimeStamp(stamp);
        // The sub-millisecond part is cut off, nothing else changes.
        EXPECT_EQ(back, ns - (((ns % 1000000) + 1000000) % 1000000));
        EXPECT_EQ(TimeStampFromFileTime(back), stamp);
      }
    }
    // UTC: the pair is the UTC wall clock; CET in winter is one hour ahead.
    tz.Set("UTC0");
    tzset();
    EXPECT_EQ(TimeStampFromFileTime(946684801500000000), (TTimeStamp{730120, 1500}));
    tz.Set("CET-1CEST,M3.5.0,M10.5.0/3");
    tzset();
    EXPECT_EQ(TimeStampFromFileTime(946684801500000000), (TTimeStamp{730120, 3601500}));
  }
  tzset();  // the machine's own zone again
}

}  // namespace
}  // namespace korvid::client
