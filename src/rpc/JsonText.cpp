/*
 * Reads and writes JSON in a narrow plain subset by hand, and hands anything outside it to the
 * JSON library. TPlainReader walks a text with one pointer. Its recursive Value, Object and Array
 * return false at the first byte outside the subset, which sends the caller to the full parser.
 * ParsePlainObject builds a whole TJson, while TPlainMessage keeps up to kMostMembers top-level
 * members, with texts as views. AppendJson writes null, booleans, integers, strings, objects and
 * arrays itself, and passes floating-point and binary values to the library's dump with invalid
 * UTF-8 replaced.
 */
#include "rpc/JsonText.h"

#include <charconv>
#include <cstring>
#include <limits>

namespace korvid::rpc {

namespace {

// A byte a JSON text carries as it is, in a string the library would write
// unchanged: printable ASCII (DEL included) but the quote and the backslash.
inline bool PlainByte(unsigned char c) {
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
}

// Also true for an empty text, so an empty string is written as two quotes without the library.
bool PlainText(std::string_view s) {
  for (char c : s) {
    if (!PlainByte(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Dumps compactly (indent -1) with invalid UTF-8 replaced rather than thrown, so any value,
// however odd its bytes, still gives text.
void AppendSlow(std::string& out, const TJson& value) {
  out += value.dump(-1, ' ', false, TJson::error_handler_t::replace);
}

}  // namespace

void AppendJsonText(std::string& out, const std::string& text) {
  // A plain text needs no escaping, so quoting its bytes gives what the library would write;
  // anything else is copied into a TJson and dumped.
  if (PlainText(text)) {
    out += '"';
    out += text;
    out += '"';
  } else {
    AppendSlow(out, TJson(text));
  }
}

size_t JsonTextBound(std::string_view text) {
  size_t bytes = 2;  // the quotes
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // Example: for x, a quote, a control byte 0x01 and one byte 0xC3 the bound is 2 + 1 + 2 + 6 +
    // 3 = 14.
    bytes += PlainByte(c) ? 1 : c < 0x20 ? 6 : c >= 0x80 ? 3 : 2;  // 2: \" and \\ .
  }
  return bytes;
}

namespace {

template <class T>
void AppendNumber(std::string& out, T n) {
  // 24 chars hold the 20 digits of the largest uint64_t, or the sign and 19 digits of the most
  // negative int64_t, so to_chars never runs out of room and r.ptr marks the end.
  char digits[24];
  auto r = std::to_chars(digits, digits + sizeof digits, n);
  out.append(digits, r.ptr);
}

class TPlainReader {
 public:
  explicit TPlainReader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  // Passes only when the text starts with '{' and is used up to its last byte: trailing white
  // space or a second value fails and goes to the full parser.
  bool Document(TJson& out) { return p_ < end_ && *p_ == '{' && Object(out, 1) && p_ == end_; }

  // The top-level members one at a time, for TPlainMessage.
  bool Members(TPlainMessage::TMember* members, size_t most, size_t& count) {
    count = 0;
    if (p_ >= end_ || *p_ != '{') return false;
    ++p_;
    // The empty object {} is accepted only when nothing follows it.
    if (p_ < end_ && *p_ == '}') return ++p_ == end_;
    for (;;) {
      if (count == most || p_ >= end_ || *p_ != '"') return false;
      TPlainMessage::TMember& m = members[count++];
      if (!StringView(m.Key)) return false;
      // A key seen before fails the parse instead of replacing the earlier value, since each
      // member has one slot of views; the full parser then takes the object.
      for (size_t i = 0; i + 1 < count; ++i) {
        if (members[i].Key == m.Key) return false;
      }
      if (p_ >= end_ || *p_ != ':') return false;
      ++p_;
      // Text values are kept as views without copying; every other value, nested objects included,
      // is parsed into Value at depth 1.
      m.IsText = p_ < end_ && *p_ == '"';
      if (m.IsText ? !StringView(m.Text) : !Value(m.Value, 1)) return false;
      if (p_ >= end_) return false;
      if (*p_ == ',') {
        ++p_;
        continue;
      }
      if (*p_ != '}') return false;
      return ++p_ == end_;
    }
  }

 private:
  bool Value(TJson& out, int depth) {
    if (p_ >= end_) return false;
    switch (*p_) {
      case '{':
        // depth counts the enclosing objects and arrays, the top object being 1, so nesting beyond
        // kPlainDepth is left to the library.
        return depth < kPlainDepth && Object(out, depth + 1);
      case '[':
        return depth < kPlainDepth && Array(out, depth + 1);
      case '"': {
        std::string text;
        if (!String(text)) return false;
        out = std::move(text);
        return true;
      }
      case 't':
        return Word("true", out, TJson(true));
      case 'f':
        return Word("false", out, TJson(false));
      case 'n':
        return Word("null", out, TJson(nullptr));
      // Any other first byte, white space included, reaches Number, which fails when no digit
      // follows.
      default:
        return Number(out);
    }
  }

  bool Object(TJson& out, int depth) {
    ++p_;  // '{'
    out = TJson::object();
    // A reference into the object's own map, so each member is parsed straight into its slot.
    auto& members = *out.get_ptr<TJson::object_t*>();
    if (p_ < end_ && *p_ == '}') {
      ++p_;
      return true;
    }
    for (;;) {
      std::string key;
      if (p_ >= end_ || *p_ != '"' || !String(key)) return false;
      if (p_ >= end_ || *p_ != ':') return false;
      ++p_;
      // A repeated key: the later value replaces the earlier one.
      if (!Value(members[std::move(key)], depth)) return false;
      if (p_ >= end_) return false;
      if (*p_ == ',') {
        ++p_;
        continue;
      }
      if (*p_ != '}') return false;
      ++p_;
      return true;
    }
  }

  bool Array(TJson& out, int depth) {
    ++p_;  // '['
    out = TJson::array();
    auto& items = *out.get_ptr<TJson::array_t*>();
    if (p_ < end_ && *p_ == ']') {
      ++p_;
      return true;
    }
    for (;;) {
      // The element is created before it is parsed; a false return leaves out partly built.
      if (!Value(items.emplace_back(), depth)) return false;
      if (p_ >= end_) return false;
      if (*p_ == ',') {
        ++p_;
        continue;
      }
      if (*p_ != ']') return false;
      ++p_;
      return true;
    }
  }

  // At the opening quote.
  bool StringView(std::string_view& out) {
    // Skips the opening quote; the view starts at the first content byte and holds neither quote.
    const char* start = ++p_;
    while (p_ < end_ && PlainByte(static_cast<unsigned char>(*p_))) ++p_;
    if (p_ >= end_ || *p_ != '"') return false;  // an escape, a control or non-ASCII byte
    out = std::string_view(start, static_cast<size_t>(p_ - start));
    ++p_;
    return true;
  }
  bool String(std::string& out) {
    std::string_view view;
    if (!StringView(view)) return false;
    out.assign(view);
    return true;
  }

  bool Word(const char* word, TJson& out, TJson value) {
    const size_t n = std::strlen(word);
    // Checks the room left before comparing, so a text ending in "tr" is not read past its end;
    // bytes after the word are judged by the caller, so "trueX" fails at the next separator check.
    if (static_cast<size_t>(end_ - p_) < n || std::memcmp(p_, word, n) != 0) return false;
    p_ += n;
    out = std::move(value);
    return true;
  }

  bool Number(TJson& out) {
    const bool negative = *p_ == '-';
    if (negative) ++p_;
    const char* first = p_;
    uint64_t magnitude = 0;
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') {
      const uint64_t digit = static_cast<uint64_t>(*p_ - '0');
      // Checks before multiplying: magnitude * 10 + digit fits only while magnitude <= (max -
      // digit) / 10, so 18446744073709551615 is read and one more digit makes the text fall back.
      if (magnitude > (std::numeric_limits<uint64_t>::max() - digit) / 10) return false;
      magnitude = magnitude * 10 + digit;
      ++p_;
    }
    const size_t digits = static_cast<size_t>(p_ - first);
    // Rejects a sign with no digits ("-") and leading zeros ("012"); a single "0" passes.
    if (digits == 0 || (digits > 1 && *first == '0')) return false;
    // A fraction or an exponent: a floating-point number, for the library.
    if (p_ < end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E')) return false;
    if (!negative) {
      out = magnitude;
      return true;
    }
    // 9223372036854775808 is the one negative magnitude whose negation as int64_t would overflow,
    // so it maps to the minimum directly; anything larger falls back.
    constexpr uint64_t kMostNegative = uint64_t{1} << 63;
    if (magnitude > kMostNegative) return false;
    out = magnitude == kMostNegative ? std::numeric_limits<int64_t>::min()
                                     : -static_cast<int64_t>(magnitude);
    return true;
  }

  const char* p_;
  const char* end_;
};

}  // namespace

bool ParsePlainObject(std::string_view text, TJson& out) {
  return TPlainReader(text).Document(out);
}

bool TPlainMessage::Parse(std::string_view text) {
  // count_ is reset on failure so that Find and FindText then see no members.
  if (TPlainReader(text).Members(members_, kMostMembers, count_)) return true;
  count_ = 0;
  return false;
}

TPlainMessage::TMember* TPlainMessage::Find(std::string_view key) {
  for (size_t i = 0; i < count_; ++i) {
    if (members_[i].Key == key) return &members_[i];
  }
  return nullptr;
}

// A member whose value is not a string gives nullptr here, though Find would return it.
const std::string_view* TPlainMessage::FindText(std::string_view key) {
  TMember* m = Find(key);
  return m && m->IsText ? &m->Text : nullptr;
}

void AppendJson(std::string& out, const TJson& value) {
  switch (value.type()) {
    case TJson::value_t::null:
      out += "null";
      return;
    case TJson::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case TJson::value_t::number_integer:
      AppendNumber(out, value.get<int64_t>());
      return;
    case TJson::value_t::number_unsigned:
      AppendNumber(out, value.get<uint64_t>());
      return;
    // A non-plain string takes the slow path alone; the rest of the value stays on the fast path.
    case TJson::value_t::string:
      AppendJsonText(out, *value.get_ptr<const std::string*>());
      return;
    case TJson::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, item] : *value.get_ptr<const TJson::object_t*>()) {
        if (!first) out += ',';
        first = false;
        AppendJsonText(out, key);
        out += ':';
        AppendJson(out, item);
      }
      out += '}';
      return;
    }
    case TJson::value_t::array: {
      out += '[';
      bool first = true;
      for (const TJson& item : *value.get_ptr<const TJson::array_t*>()) {
        if (!first) out += ',';
        first = false;
        AppendJson(out, item);
      }
      out += ']';
      return;
    }
    default:  // floating point numbers, binary values
      AppendSlow(out, value);
      return;
  }
}

}  // namespace korvid::rpc
