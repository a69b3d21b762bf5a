/*
 * Decodes the listing methods' flat JSON arrays into TRemoteListing: element 0 is the directory,
 * followed by fixed-size groups, one per entry. ParseFlat reads every layout, given that layout's
 * stride. Malformed input throws std::invalid_argument naming the field, and JSON null decodes as
 * an empty listing.
 */
#include "client/RemoteListing.h"

#include <cmath>
#include <stdexcept>

namespace korvid::client {

namespace {
int64_t NumberToInt64(const TJson& v, const char* what) {
  if (v.is_number_integer()) return v.get<int64_t>();
  // Floats are rounded to the nearest integer, e.g. 12.6 gives 13, so numbers sent as doubles
  // still decode.
  if (v.is_number_float()) return static_cast<int64_t>(std::llround(v.get<double>()));
  throw std::invalid_argument(std::string("listing: ") + what + " is not a number");
}

// Narrows the 64-bit reading; used for attributes, dates and times.
int32_t NumberToInt32(const TJson& v, const char* what) {
  return static_cast<int32_t>(NumberToInt64(v, what));
}

const std::string& Text(const TJson& v, const char* what) {
  if (!v.is_string()) throw std::invalid_argument(std::string("listing: ") + what + " is not text");
  return v.get_ref<const std::string&>();
}

TRemoteListing ParseFlat(const TJson& array, size_t stride, bool withStamps) {
  if (array.is_null()) return {};
  if (!array.is_array()) throw std::invalid_argument("listing: not an array");
  TRemoteListing listing;
  if (array.empty()) return listing;
  // The element count minus the directory must be a multiple of the stride: with stride 6, 13
  // elements make two entries, while 12 are rejected.
  if ((array.size() - 1) % stride != 0) {
    throw std::invalid_argument("listing: " + std::to_string(array.size()) +
                                " elements do not make whole entries");
  }
  listing.Dir = Text(array[0], "directory");
  for (size_t i = 1; i < array.size(); i += stride) {
    TRemoteEntry e;
    e.Name = Text(array[i], "name");
    e.Attr = NumberToInt32(array[i + 1], "attributes");
    // Only name, attributes and, with stamps, date, time and size are read; with stride 6 the
    // sixth element of each entry is passed over.
    if (withStamps) {
      e.Stamp.Date = NumberToInt32(array[i + 2], "date");
      e.Stamp.Time = NumberToInt32(array[i + 3], "time");
      e.Size = NumberToInt64(array[i + 4], "size");
    }
    listing.Entries.push_back(std::move(e));
  }
  return listing;
}

}  // namespace

TRemoteListing ParseListFilesEx(const TJson& array) {
  return ParseFlat(array, 6, true);
}

TRemoteListing ParseListTree(const TJson& array) {
  return ParseFlat(array, 5, true);
}

TRemoteListing ParseListFiles(const TJson& array, bool withTimeStamps) {
  return ParseFlat(array, withTimeStamps ? 5 : 2, withTimeStamps);
}

std::vector<std::pair<std::string, std::string>> ParseEnvPairs(const TJson& array) {
  std::vector<std::pair<std::string, std::string>> pairs;
  if (array.is_null()) return pairs;
  // Names and values alternate, so an odd count cannot be paired and is refused.
  if (!array.is_array() || array.size() % 2 != 0) {
    throw std::invalid_argument("environment listing: not an array of name/value pairs");
  }
  for (size_t i = 0; i < array.size(); i += 2) {
    pairs.emplace_back(Text(array[i], "name"), Text(array[i + 1], "value"));
  }
  return pairs;
}

std::string RemoteChild(const std::string& dir, const std::string& rel) {
  if (dir.empty()) return rel;
  if (rel.empty()) return dir;
  // A directory ending in either separator is joined as it is, e.g. ("C:\w\", "a/b") gives
  // "C:\w\a/b"; otherwise "/" is inserted.
  if (dir.back() == '/' || dir.back() == '\\') return dir + rel;
  return dir + "/" + rel;
}

}  // namespace korvid::client
