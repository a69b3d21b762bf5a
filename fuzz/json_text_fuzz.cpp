// The quick JSON reader and writer against the JSON library on arbitrary
// bytes: whatever the quick paths accept, the library reads to the same
// values with the same number types, calls and answers decode as in full,
// and the writer gives the library's bytes for every value it reads.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "rpc/Frame.h"
#include "rpc/JsonText.h"
#include "rpc/Messages.h"
#include "support/SameJson.h"

namespace korvid::rpc {
namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void CheckText(const std::string& text) {
  const TJson library = TJson::parse(text, nullptr, false);

  TJson plain;
  if (ParsePlainObject(text, plain)) {
    Check(!library.is_discarded());
    Check(test::SameJson(plain, library));
  }
  if (library.is_discarded()) {
    TCallMessage call;
    TAnswerMessage answer;
    Check(!DecodePlainCall(text, call));
    Check(!DecodePlainAnswer(text, answer));
    return;
  }

  std::string written;
  AppendJson(written, library);
  Check(written == library.dump(-1, ' ', false, TJson::error_handler_t::replace));
  Check(DumpJson(library) == written);
  if (!library.is_object()) return;

  try {
    Check(test::SameJson(ParseMessage(text), library));
  } catch (const EProtocolError&) {
    // Deeper than the server reads: refused on both paths alike.
    Check(!ParsePlainObject(text, plain));
    return;
  }
  TCallMessage call;
  if (DecodePlainCall(text, call)) {
    TCallMessage full = DecodeCall(TJson(library));
    Check(test::SameJson(call.Id, full.Id));
    Check(call.Method == full.Method);
    Check(test::SameJson(call.Params, full.Params));
    Check(call.ParamsValid == full.ParamsValid);
  }
  TAnswerMessage answer;
  if (DecodePlainAnswer(text, answer)) {
    TAnswerMessage full = DecodeAnswer(TJson(library));
    Check(answer.Failed == full.Failed);
    Check(test::SameJson(answer.Id, full.Id));
    Check(test::SameJson(answer.Result, full.Result));
    Check(test::SameJson(answer.Out, full.Out));
    Check(answer.Message == full.Message);
  }
}

}  // namespace
}  // namespace korvid::rpc

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  korvid::rpc::CheckText(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
