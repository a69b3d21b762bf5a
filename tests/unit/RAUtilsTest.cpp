#include "util/RAUtils.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>

#include "util/RAConstants.h"

namespace korvid::util {
namespace {

TEST(RANameTest, MakeAndSplitNumberedNames) {
  EXPECT_EQ(MakeRAName("lib.so", 7), "lib.so.__RA7");
  EXPECT_EQ(MakeRAName("lib.so", -1), "lib.so.__RA*");

  struct TCase {
    const char* name;
    int64_t number;
    const char* stripped;
  };
  const TCase cases[] = {
      {"lib.so.__RA12", 12, "lib.so"},
      {"lib.so.__RA", -1, "lib.so"},
      {"lib.so.__RAx", -1, "lib.so"},
      {"lib.so", -1, "lib.so"},
      {"lib.so.__RA-5", -5, "lib.so"},
      {"lib.so.__RA$1F", 31, "lib.so"},
      {"lib.so.__RA0x10", 16, "lib.so"},
      {"lib.so.__RA99999999999", -1, "lib.so"},
      {"a.__RA3", 3, "a"},
      {"a.b", -1, "a.b"},
      {"lib.so.__ra3", -1, "lib.so.__ra3"},
      {"dir.__RA3/file", -1, "dir.__RA3/file"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetRANumber(c.name, PathStyle::Posix), c.number) << c.name;
    EXPECT_EQ(StripRASuffix(c.name, PathStyle::Posix), c.stripped) << c.name;
  }
  EXPECT_EQ(StripRASuffix("dir.__RA3\\file", PathStyle::Windows), "dir.__RA3\\file");
  EXPECT_EQ(GetRANumber("dir.__RA3\\file", PathStyle::Windows), -1);

  std::string base = "x";
  int64_t number = 0;
  EXPECT_TRUE(SplitRAName("lib.so.__RA-5", base, number));
  EXPECT_EQ(base, "lib.so");
  EXPECT_EQ(number, -5);
  EXPECT_FALSE(SplitRAName("lib.so", base, number));
  EXPECT_EQ(base, "");
  EXPECT_EQ(number, -1);
}

// The one integer reader: settings, callback replies and numbered names.
// Hexadecimal takes all 32 bits and then the sign, so the lowest value
// written as negative hexadecimal must not overflow.
TEST(IntegerReaderTest, DecimalAndHexadecimalWithinThirtyTwoBits) {
  const struct {
    const char* text;
    std::optional<int32_t> value;
  } cases[] = {
      {"0", 0},
      {"+7", 7},
      {"-2147483648", INT32_MIN},
      {"2147483647", INT32_MAX},
      {"2147483648", std::nullopt},
      {"$1f", 31},
      {"0X1F", 31},
      {"$FFFFFFFF", -1},
      {"-$FFFFFFFF", 1},
      {"-$80000000", INT32_MIN},
      {"$100000000", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"$", std::nullopt},
      {"0x", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"12a", std::nullopt},
  };
  for (const auto& c : cases) {
    int32_t value = 12345;
    const bool ok = TryStrToInt(c.text, value);
    EXPECT_EQ(ok, c.value.has_value()) << c.text;
    if (ok && c.value) {
      EXPECT_EQ(value, *c.value) << c.text;
    }
  }
}

TEST(TimeStampTest, PairsAndDateTimes) {
  platform::TCivilTime t;
  t.Year = 2000;
  t.Month = 1;
  t.Day = 1;
  t.Second = 1;
  t.Millisecond = 500;
  int32_t date = 0, time = 0;
  DateTimeToTS(CivilToDateTime(t), date, time);
  EXPECT_EQ(date, 730120);
  EXPECT_EQ(time, 1500);
  platform::TCivilTime back = DateTimeToCivil(TSToDateTime(date, time));
  EXPECT_EQ(back.Year, 2000);
  EXPECT_EQ(back.Month, 1);
  EXPECT_EQ(back.Day, 1);
  EXPECT_EQ(back.Hour, 0);
  EXPECT_EQ(back.Second, 1);
  EXPECT_EQ(back.Millisecond, 500);

  DateTimeToTS(0.0, date, time);
  EXPECT_EQ(date, kDateDelta);
  EXPECT_EQ(time, 0);
  // The last millisecond of a day and day 1 survive the round trip.
  for (auto [d, ms] : {std::pair{738000, 86399999}, std::pair{1, 0}, std::pair{767000, 1}}) {
    DateTimeToTS(TSToDateTime(d, ms), date, time);
    EXPECT_EQ(date, d);
    EXPECT_EQ(time, ms);
  }
}

TEST(TimeStampTest, InvalidPairsRaiseWithTheirText) {
  struct TCase {
    int32_t date, time;
    const char* text;
  };
  const TCase cases[] = {
      {0, 0, "'0.0' is not a valid timestamp"},
      {730120, 86400000, "'730120.86400000' is not a valid timestamp"},
      {730120, -1, "'730120.-1' is not a valid timestamp"},
      {-3, 5, "'-3.5' is not a valid timestamp"},
  };
  for (const auto& c : cases) {
    try {
      TSToDateTime(c.date, c.time);
      ADD_FAILURE() << c.text;
    } catch (const EConvertError& e) {
      EXPECT_STREQ(e.what(), c.text);
    }
  }
}

TEST(TimeStampTest, LocalTimesRoundTripThroughUtc) {
  // A summer and a winter date, whatever zone the host is in.
  for (double dt : {CivilToDateTime({2024, 7, 15, 13, 45, 10, 250}),
                    CivilToDateTime({2024, 1, 15, 8, 0, 0, 0})}) {
    platform::TUtcTime utc = LocalDateTimeToUtc(dt);
    EXPECT_DOUBLE_EQ(UtcToLocalDateTime(utc), dt);
  }
}

}  // namespace
}  // namespace korvid::util
