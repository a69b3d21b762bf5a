/*
 * Compiles a mask once into parts (literal, any, star, set) that hold case-folded characters, then
 * decodes and folds each name the same way, so comparison is plain code-point equality. Matching
 * is a greedy left-to-right scan that remembers only the latest star and retries from it on a
 * mismatch.
 */
#include "util/FileMask.h"

namespace korvid::util {

namespace {

// Decodes UTF-8; a byte that does not start a valid sequence stands for itself.
std::u32string Decode(const std::string& s) {
  std::u32string out;
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length: 0xC3 0xA9 is two bytes and decodes to U+00E9. A stray
    // continuation byte, or a byte from 0xF8 up, gets length 0 and stands for itself.
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1f) : len == 3 ? (c & 0x0f) : (c & 0x07);
    bool ok = len > 0 && i + static_cast<size_t>(len) <= s.size();
    for (int k = 1; ok && k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
      if ((cc & 0xc0) != 0x80) ok = false;
      cp = (cp << 6) | (cc & 0x3f);
    }
    if (!ok) {
      out.push_back(c);
      ++i;
    } else {
      out.push_back(cp);
      i += static_cast<size_t>(len);
    }
  }
  return out;
}

// Case folding for ASCII and the Latin-1 letters.
char32_t Fold(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  // Latin-1 capitals 0xC0 to 0xDE shift by 32, skipping the multiplication sign 0xD7.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
  return c;
}

}  // namespace

TFileMask::TFileMask(const std::string& mask) {
  std::u32string m = Decode(mask);
  auto invalid = [&mask]() { return EMaskError("'" + mask + "' is an invalid mask"); };
  size_t i = 0;
  while (i < m.size()) {
    char32_t c = m[i];
    TPart part;
    part.Kind = TPart::KKind::Literal;
    if (c == '*') {
      part.Kind = TPart::KKind::Star;
      ++i;
      // A run of stars collapses into one part: "a**b" compiles to three parts.
      if (!parts_.empty() && parts_.back().Kind == TPart::KKind::Star) continue;
    } else if (c == '?') {
      part.Kind = TPart::KKind::Any;
      ++i;
    } else if (c == '[') {
      part.Kind = TPart::KKind::Set;
      ++i;
      if (i < m.size() && m[i] == '!') {
        part.Negated = true;
        ++i;
      }
      while (i < m.size() && m[i] != ']') {
        char32_t lo = Fold(m[i++]);
        char32_t hi = lo;
        if (i < m.size() && m[i] == '-') {
          ++i;
          // A dash must be followed by the end of its range: "[a-]" throws.
          if (i >= m.size() || m[i] == ']') throw invalid();
          hi = Fold(m[i++]);
        }
        part.Ranges.emplace_back(lo, hi);
      }
      // An unclosed set, or one with nothing inside such as "[]" or "[!]", throws.
      if (i >= m.size() || part.Ranges.empty()) throw invalid();
      ++i;  // the closing "]"
    } else {
      part.Char = Fold(c);
      ++i;
    }
    parts_.push_back(std::move(part));
  }
}

bool TFileMask::Matches(const std::string& name) const {
  std::u32string n = Decode(name);
  for (char32_t& c : n) c = Fold(c);
  auto one = [this](size_t p, char32_t c) {
    const TPart& part = parts_[p];
    switch (part.Kind) {
      case TPart::KKind::Literal:
        return part.Char == c;
      case TPart::KKind::Any:
        return true;
      case TPart::KKind::Set: {
        bool in = false;
        for (const auto& r : part.Ranges) {
          if (c >= r.first && c <= r.second) in = true;
        }
        return in != part.Negated;
      }
      case TPart::KKind::Star:
        break;
    }
    return false;
  };
  // Greedy match with one back-track point per star.
  size_t p = 0, s = 0;
  size_t starP = std::string::npos, starS = 0;
  while (s < n.size()) {
    if (p < parts_.size() && parts_[p].Kind == TPart::KKind::Star) {
      starP = p++;
      starS = s;
    } else if (p < parts_.size() && one(p, n[s])) {
      ++p;
      ++s;
    } else if (starP != std::string::npos) {
      p = starP + 1;
      s = ++starS;
    } else {
      return false;
    }
  }
  while (p < parts_.size() && parts_[p].Kind == TPart::KKind::Star) ++p;
  return p == parts_.size();
}

bool MatchesMask(const std::string& name, const std::string& mask) {
  // Compiles the mask anew on each call.
  return TFileMask(mask).Matches(name);
}

}  // namespace korvid::util
