#include "platform/Time.h"

#include <windows.h>

#include "platform/windows/WinFiles.h"

namespace korvid::platform {

namespace {

// The range of seconds since 1970 a file time holds (1601 to the year 30000).
constexpr int64_t kFirstSec = -11644473600;
constexpr int64_t kLastSec = 884541340800;

// The system's time-zone rules in force in `year`, so that each date converts
// by the rules of its own year; the current rules when the system keeps no
// history for the zone.
TIME_ZONE_INFORMATION ZoneOfYear(WORD year) {
  TIME_ZONE_INFORMATION zone{};
  if (!::GetTimeZoneInformationForYear(year, nullptr, &zone)) ::GetTimeZoneInformation(&zone);
  return zone;
}

SYSTEMTIME ToSystemTime(const TCivilTime& t) {
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(t.Year);
  st.wMonth = static_cast<WORD>(t.Month);
  st.wDay = static_cast<WORD>(t.Day);
  st.wHour = static_cast<WORD>(t.Hour);
  st.wMinute = static_cast<WORD>(t.Minute);
  st.wSecond = static_cast<WORD>(t.Second);
  st.wMilliseconds = static_cast<WORD>(t.Millisecond);
  return st;
}

TCivilTime ToCivil(const SYSTEMTIME& st) {
  return TCivilTime{st.wYear,   st.wMonth,  st.wDay,         st.wHour,
                    st.wMinute, st.wSecond, st.wMilliseconds};
}

uint64_t Ticks(const FILETIME& ft) {
  return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

FILETIME FromTicks(uint64_t ticks) {
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(ticks);
  ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return ft;
}

}  // namespace

TUtcTime NowUtc() {
  FILETIME ft;
  ::GetSystemTimeAsFileTime(&ft);
  const int64_t ns = win::FileTicksToUnixNs(Ticks(ft));
  return TUtcTime{ns / 1000000000, static_cast<int32_t>(ns % 1000000000)};
}

// A time the system's file times cannot hold (before 1601, after the year
// 30000) gives the default civil time.
TCivilTime UtcToLocal(const TUtcTime& utc) {
  if (utc.Sec < kFirstSec || utc.Sec > kLastSec) return TCivilTime{};
  const FILETIME ft = FromTicks(static_cast<uint64_t>(utc.Sec - kFirstSec) * 10000000);
  SYSTEMTIME st{};
  SYSTEMTIME local{};
  if (!::FileTimeToSystemTime(&ft, &st)) return TCivilTime{};
  const TIME_ZONE_INFORMATION zone = ZoneOfYear(st.wYear);
  if (!::SystemTimeToTzSpecificLocalTime(&zone, &st, &local)) local = st;
  TCivilTime out = ToCivil(local);
  out.Millisecond = utc.Nsec / 1000000;
  return out;
}

TUtcTime LocalToUtc(const TCivilTime& local) {
  const SYSTEMTIME st = ToSystemTime(
      TCivilTime{local.Year, local.Month, local.Day, local.Hour, local.Minute, local.Second, 0});
  SYSTEMTIME utc{};
  const TIME_ZONE_INFORMATION zone = ZoneOfYear(st.wYear);
  if (!::TzSpecificLocalTimeToSystemTime(&zone, &st, &utc)) utc = st;
  FILETIME ft{};
  if (!::SystemTimeToFileTime(&utc, &ft)) return TUtcTime{};
  const int64_t ns = win::FileTicksToUnixNs(Ticks(ft));
  return TUtcTime{ns / 1000000000, local.Millisecond * 1000000};
}

}  // namespace korvid::platform
