// Quick paths for the JSON of small messages. Most calls and answers hold
// short ASCII texts, integers and small objects only; these are read and
// written here without the general lexer and serializer of the JSON library,
// which still handles everything else, with the same result to the byte.
#pragma once

#include <string>
#include <string_view>

#include "rpc/RpcTypes.h"

namespace korvid::rpc {

// Parses `text` into `out` when it is one JSON object written in the plain
// subset: no white space, strings of printable ASCII without escapes,
// integers without fraction or exponent that fit 64 bits (signed when
// negative, unsigned otherwise, as the library parses them), true, false,
// null, arrays and objects nested at most kPlainDepth deep, a repeated key
// keeping its last value. False when the text is anything else, including
// broken JSON: the caller then parses it in full, which also finds the error.
inline constexpr int kPlainDepth = 32;
bool ParsePlainObject(std::string_view text, TJson& out);

// The members of a message object in the plain subset, without building the
// object: texts stay views into the message, other values are parsed.
class TPlainMessage {
 public:
  struct TMember {
    std::string_view Key;
    bool IsText = false;
    std::string_view Text;  // a text's value (plain: no escapes)
    TJson Value;            // any other value
    // The value as the library would hold it.
    TJson Take() { return IsText ? TJson(std::string(Text)) : std::move(Value); }
  };
  // False when `text` is not a plain object, has more than kMostMembers
  // members or a repeated key: the caller then parses it in full. Members
  // are views into `text`, which must outlive them. Once per object.
  static constexpr size_t kMostMembers = 8;
  bool Parse(std::string_view text);
  // The member named `key`; nullptr when absent.
  TMember* Find(std::string_view key);
  // The text member `key`; nullptr when absent or not a text.
  const std::string_view* FindText(std::string_view key);

 private:
  TMember members_[kMostMembers];
  size_t count_ = 0;
};

// Appends the compact text of `value`: the bytes DumpJson gives.
void AppendJson(std::string& out, const TJson& value);
// Appends `text` as a JSON string: the bytes DumpJson(TJson(text)) gives.
void AppendJsonText(std::string& out, const std::string& text);
// The most bytes AppendJsonText appends for `text`, quotes included, counted
// without writing them: a control byte as \u00XX, a byte outside ASCII as
// the 3-byte replacement character (the most a byte of a valid sequence
// takes is 1). For limits on answers that are written later.
size_t JsonTextBound(std::string_view text);

}  // namespace korvid::rpc
