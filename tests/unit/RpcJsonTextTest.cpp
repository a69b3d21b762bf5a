// The quick JSON paths must give exactly what the JSON library gives: the
// same values with the same number types when reading, the same bytes when
// writing, and no acceptance of anything the library rejects.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "rpc/Frame.h"
#include "rpc/JsonText.h"
#include "rpc/Messages.h"
#include "support/SameJson.h"

namespace korvid::rpc {
namespace {

// Compact output (indent -1), non-ASCII kept as UTF-8 (ensure_ascii false) and invalid bytes
// replaced: the bytes DumpJson must match.
std::string LibraryDump(const TJson& v) {
  return v.dump(-1, ' ', false, TJson::error_handler_t::replace);
}

// Whatever the quick reader takes, the library reads the same way; what it
// leaves, ParseMessage still reads as the library does.
void ExpectReadLikeTheLibrary(const std::string& text) {
  // With exceptions off, a parse error gives a discarded value instead of throwing.
  TJson library = TJson::parse(text, nullptr, false);
  TJson plain;
  // When the quick path accepts a text, the library must accept it too and give equal values with
  // equal number types.
  if (ParsePlainObject(text, plain)) {
    ASSERT_FALSE(library.is_discarded()) << "accepted what the library rejects: " << text;
    EXPECT_TRUE(test::SameJson(plain, library)) << text << " read as " << LibraryDump(plain);
  }
  // ParseMessage is checked only on texts the library reads as an object, which are the ones it
  // must accept.
  if (!library.is_discarded() && library.is_object()) {
    EXPECT_TRUE(test::SameJson(ParseMessage(text), library)) << text;
  }
}

TEST(RpcJsonText, ReadsThePlainSubsetAndLeavesTheRest) {
  struct {
    std::string text;
    bool plain;  // read by the quick path
  } cases[] = {
      {R"({"type":"call","id":7,"method":"TServerMethods.GetLastError","params":{}})", true},
      {R"({"a":[1,-2,true,false,null,"x",[],{}],"b":{"c":{"d":[0]}}})", true},
      {R"({"n":18446744073709551615,"m":-9223372036854775808,"z":-0,"o":0})", true},
      {R"({"a":1,"a":"later"})", true},  // a repeated key keeps its last value
      {"{\"del\":\"\x7F\",\"sp\":\" /~\"}", true},
      {R"({})", true},
      // Beyond the subset, read by the library alone.
      {R"({"n":18446744073709551616})", false},
      {R"({"n":-9223372036854775809})", false},
      {R"({"f":1.5,"e":1e3,"E":2E-1})", false},
      {R"({"s":"a\"b\\c\n\u00e9"})", false},
      {"{\"s\":\"\xC3\xA9\"}", false},
      {R"({ "a" : 1 })", false},
      {"{\"a\":" + std::string(kPlainDepth, '[') + std::string(kPlainDepth, ']') + "}", false},
      // Broken: for the library to reject.
      {R"({"n":01})", false},
      {R"({"n":-})", false},
      {R"({"n":1.})", false},
      {R"({"a":tru})", false},
      {R"({"a":truex})", false},
      {R"({"a":1,})", false},
      {R"({"a":[1,]})", false},
      {R"({,})", false},
      {R"({"a"})", false},
      {R"({"a":1}})", false},
      {R"({"a":1} )", false},
      {R"({"a":"x)", false},
      {"{\"a\":\"\x01\"}", false},
      {"{\"a\":\"\xFF\"}", false},
      {R"([1])", false},
      {"", false},
  };
  // Each text must fall on the expected side of the quick path and, either way, be read as the
  // library reads it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TJson plain;
    EXPECT_EQ(ParsePlainObject(c.text, plain), c.plain);
    ExpectReadLikeTheLibrary(c.text);
  }
}

// Random texts near the subset: mutations of plain messages. Bounded count,
// fixed seed.
TEST(RpcJsonText, RandomTextsReadLikeTheLibrary) {
  const std::vector<std::string> seeds = {
      R"({"type":"call","id":12,"method":"TServerMethods.X","params":{"a":[1,"b",null]}})",
      R"({"type":"result","id":-3,"result":"","out":{"ErrorCode":0,"List":[true,false]}})",
      R"({"type":"credit","bytes":1048576})",
  };
  // Structural characters, digits, the letters of true, false and null, a backslash, and the bytes
  // 0x7F, 0x1F and 0xC3; the cases above show DEL inside the subset, a control byte outside it,
  // and a UTF-8 lead byte left to the library.
  const std::string alphabet = "{}[]\",:-0123456789.eEtrufalsn \\ax\x7F\x1F\xC3";
  // A fixed seed keeps each of the 20000 texts the same from run to run, so a failure can be
  // repeated.
  std::mt19937 random(20261214);
  for (int i = 0; i < 20000; ++i) {
    std::string text = seeds[random() % seeds.size()];
    // One to three edits, each inserting, deleting or replacing one character; the position may
    // equal the length, so an insertion can land at the end.
    for (int edits = 1 + static_cast<int>(random() % 3); edits > 0; --edits) {
      size_t at = random() % (text.size() + 1);
      char c = alphabet[random() % alphabet.size()];
      switch (random() % 3) {
        case 0:
          text.insert(at, 1, c);
          break;
        case 1:
          if (at < text.size()) text.erase(at, 1);
          break;
        default:
          if (at < text.size()) text[at] = c;
      }
    }
    ExpectReadLikeTheLibrary(text);
    // Stops at the first failing text so that one fault does not report thousands of times.
    if (HasFailure()) return;
  }
}

TEST(RpcJsonText, WritesTheLibrarysBytes) {
  const TJson values[] = {
      TJson::object(),
      TJson::array(),
      TJson(nullptr),
      TJson(true),
      TJson(int64_t{-9223372036854775807LL - 1}),
      TJson(uint64_t{18446744073709551615ULL}),
      TJson(0.1),
      TJson(1e300),
      TJson("plain text /~\x7F"),
      TJson("quote \" backslash \\ newline \n tab \t nul " + std::string(1, '\0')),
      TJson("caf\xC3\xA9 and a bad byte \xFF"),
      TJson{{"b", 1}, {"a", {1, "x", {{"k\"ey", nullptr}}}}, {"\xC3\xA9", -1.25}},
      TJson::binary({1, 2, 3}),
  };
  // DumpJson must give the library's bytes for each value; AppendJsonText is given the string
  // values, and "x" for the others.
  for (const TJson& v : values) {
    EXPECT_EQ(DumpJson(v), LibraryDump(v));
    std::string appended = "prefix";
    const std::string text = v.is_string() ? v.get<std::string>() : std::string("x");
    AppendJsonText(appended, text);
    EXPECT_EQ(appended, "prefix" + LibraryDump(v.is_string() ? v : TJson("x")));
    // The six characters of "prefix" are taken away, so the bound must cover at least the appended
    // JSON text.
    EXPECT_GE(JsonTextBound(text), appended.size() - 6) << "the bound undercounts";
  }
}

TEST(RpcJsonText, CallsAndAnswersDecodeAsInFull) {
  const std::string calls[] = {
      R"({"type":"call","id":1,"method":"TServerMethods.A","params":{"x":[1,{"y":"z"}]}})",
      R"({"id":2,"params":null,"method":"M","type":"call","extra":[1]})",
      R"({"type":"call","id":3,"method":"M"})",
      R"({"type":"call","id":4,"method":"M","params":[1]})",
      R"({"type":"call","id":5,"method":"M","params":"text"})",
      R"({"type":"call","id":-6,"method":"M","params":{}})",
  };
  for (const std::string& text : calls) {
    SCOPED_TRACE(text);
    TCallMessage plain;
    ASSERT_TRUE(DecodePlainCall(text, plain));
    // The quick decoder must agree field by field with DecodeCall on the library's parse,
    // including ParamsValid when params is null, missing, an array or text.
    TCallMessage full = DecodeCall(ParseMessage(text));
    EXPECT_TRUE(test::SameJson(plain.Id, full.Id));
    EXPECT_EQ(plain.Method, full.Method);
    EXPECT_TRUE(test::SameJson(plain.Params, full.Params));
    EXPECT_EQ(plain.ParamsValid, full.ParamsValid);
  }
  // Not a good plain call: left to the full path, which reports the error.
  const std::string others[] = {
      R"({"type":"call","id":1.0,"method":"M"})",
      R"({"type":"call","id":"1","method":"M"})",
      R"({"type":"call","id":1,"method":2})",
      R"({"type":"call","id":1})",
      R"({"type":"hello","id":1,"method":"M"})",
      R"({"type":"call","id":1,"method":"M","method":"N"})",
      R"({"type":"call","id":1,"method":"M\u0041"})",
      R"({"a":1,"b":2,"c":3,"d":4,"e":5,"f":6,"g":7,"h":8,"type":"call","id":1,"method":"M"})",
  };
  // Each of these must be refused by the quick decoder: an id that is fractional or text, a method
  // that is a number or missing, a type other than call, a repeated method, an escape in the
  // method, and a call whose type and id come after eight other keys.
  for (const std::string& text : others) {
    TCallMessage plain;
    EXPECT_FALSE(DecodePlainCall(text, plain)) << text;
  }

  const std::string answers[] = {
      R"({"type":"result","id":1,"result":"","out":{"ErrorCode":0}})",
      R"({"type":"result","id":2,"result":{"$stream":true},"out":"not an object"})",
      R"({"type":"result","id":3})",
      R"({"type":"error","id":4,"message":"Unknown method 'X'"})",
      R"({"type":"error","id":null,"message":7})",
  };
  for (const std::string& text : answers) {
    SCOPED_TRACE(text);
    TAnswerMessage plain;
    ASSERT_TRUE(DecodePlainAnswer(text, plain));
    // Result, Out and Message must match even when out is not an object, result is missing, or the
    // id is null.
    TAnswerMessage full = DecodeAnswer(ParseMessage(text));
    EXPECT_EQ(plain.Failed, full.Failed);
    EXPECT_TRUE(test::SameJson(plain.Id, full.Id));
    EXPECT_TRUE(test::SameJson(plain.Result, full.Result));
    EXPECT_TRUE(test::SameJson(plain.Out, full.Out));
    EXPECT_EQ(plain.Message, full.Message);
  }
  TAnswerMessage credit;
  // A credit message is neither a result nor an error, so the quick answer decoder refuses it.
  EXPECT_FALSE(DecodePlainAnswer(R"({"type":"credit","bytes":5})", credit));
}

}  // namespace
}  // namespace korvid::rpc
