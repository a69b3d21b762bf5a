// File-name masks: "*" any run of characters, "?" one character, "[set]" one
// character of a set with ranges "a-z" and negation "[!...]". Letters match
// without regard to case. Characters are UTF-8 code points.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace korvid::util {

class EMaskError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TFileMask {
 public:
  // Throws EMaskError for an invalid mask (an unclosed or empty set, a range
  // without its end).
  explicit TFileMask(const std::string& mask);
  bool Matches(const std::string& name) const;

 private:
  struct TPart {
    enum class KKind { Literal, Any, Star, Set } Kind = KKind::Literal;
    char32_t Char = 0;
    bool Negated = false;
    std::vector<std::pair<char32_t, char32_t>> Ranges;
  };
  std::vector<TPart> parts_;
};

// One-off match; throws EMaskError for an invalid mask.
bool MatchesMask(const std::string& name, const std::string& mask);

}  // namespace korvid::util
