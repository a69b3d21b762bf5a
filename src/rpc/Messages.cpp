/*
 * Builds and reads the protocol's JSON messages. Encoders write text directly through
 * TMessageText, which puts "type" first and then each member in call order, with AppendJson and
 * AppendJsonText writing the values. The overloads taking a string fill a caller's buffer instead
 * of a new one. Decoders read either a parsed TJson or, in DecodePlainCall and DecodePlainAnswer,
 * a raw payload through TPlainMessage; those return false for anything outside the plain subset so
 * the caller parses in full. Missing or mistyped members mostly become empty or absent fields;
 * only DecodeHello and DecodeCall throw EProtocolError.
 */
#include "rpc/Messages.h"

#include <string_view>

#include "rpc/Frame.h"
#include "rpc/JsonText.h"

namespace korvid::rpc {

namespace {

// One message object, its members in the order they are added ("type" first):
// peers compare some messages as text, so the order is part of the protocol.
class TMessageText {
 public:
  // text_ binds to own_, which is declared before it and so is already constructed.
  explicit TMessageText(std::string_view type) : text_(own_) {
    own_.reserve(128);
    Start(type);
  }
  // Writes into `target` instead, replacing what it held: a buffer kept from
  // message to message costs no allocation once it is large enough.
  TMessageText(std::string& target, std::string_view type) : text_(target) {
    target.clear();
    Start(type);
  }
  TMessageText& Value(std::string_view key, const TJson& value) {
    Key(key);
    AppendJson(text_, value);
    return *this;
  }
  TMessageText& Text(std::string_view key, const std::string& value) {
    Key(key);
    AppendJsonText(text_, value);
    return *this;
  }
  TMessageText& Number(std::string_view key, int64_t value) {
    Key(key);
    text_ += std::to_string(value);
    return *this;
  }
  TMessageText& Unsigned(std::string_view key, uint64_t value) {
    Key(key);
    text_ += std::to_string(value);
    return *this;
  }
  std::string Done() {
    text_ += '}';
    // Moves the text out; the buffer form ends with Finish instead and leaves the text in the
    // caller's string.
    return std::move(text_);
  }
  void Finish() { text_ += '}'; }

 private:
  void Start(std::string_view type) {
    // The type and the keys are written without escaping, so they must be plain text such as the
    // literals passed here. Example: TMessageText("credit").Unsigned("bytes", 5).Done() gives
    // {"type":"credit","bytes":5}.
    text_ += R"({"type":")";
    text_ += type;
    text_ += '"';
  }
  void Key(std::string_view key) {
    // Every member begins with a comma, which holds because Start has already written the type
    // member.
    text_ += ",\"";
    text_ += key;
    text_ += "\":";
  }

  std::string own_;
  std::string& text_;
};

const TJson* Member(const TJson& msg, const char* name) {
  auto it = msg.find(name);
  return it != msg.end() ? &*it : nullptr;
}

std::optional<std::string> TextMember(const TJson& msg, const char* name) {
  const TJson* v = Member(msg, name);
  // A member present but not a string counts as absent.
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

}  // namespace

std::string EncodeHello(int protocol, const std::string& user, const std::string& password) {
  return TMessageText("hello")
      .Number("protocol", protocol)
      .Text("user", user)
      .Text("password", password)
      .Done();
}

std::string EncodeWelcome(int protocol, const std::string& server, const std::string& version) {
  return TMessageText("welcome")
      .Number("protocol", protocol)
      .Text("server", server)
      .Text("version", version)
      .Done();
}

std::string EncodeCall(int64_t id, const std::string& method, const TJson& params) {
  std::string text;
  text.reserve(128);
  EncodeCall(text, id, method, params);
  return text;
}

void EncodeCall(std::string& text, int64_t id, const std::string& method, const TJson& params) {
  TMessageText(text, "call")
      .Number("id", id)
      .Text("method", method)
      .Value("params", params)
      .Finish();
}

std::string EncodeResult(const TJson& id, const TJson& result, const TJson& out) {
  std::string text;
  text.reserve(128);
  EncodeResult(text, id, result, out);
  return text;
}

void EncodeResult(std::string& text, const TJson& id, const TJson& result, const TJson& out) {
  TMessageText(text, "result").Value("id", id).Value("result", result).Value("out", out).Finish();
}

std::string EncodeError(const TJson& id, const std::string& message) {
  return TMessageText("error").Value("id", id).Text("message", message).Done();
}

std::string EncodeCredit(uint64_t bytes) {
  return TMessageText("credit").Unsigned("bytes", bytes).Done();
}

std::string EncodeCallback(int64_t id, int64_t key, const TJson& arg) {
  return TMessageText("callback").Number("id", id).Number("callback", key).Value("arg", arg).Done();
}

std::string EncodeCallbackResult(const TJson& id, const std::optional<TJson>& value) {
  TMessageText text("callback_result");
  text.Value("id", id);
  // Without a value the result member is left out, which DecodeCallbackAnswer reads as no Value
  // rather than null.
  if (value) text.Value("result", *value);
  return text.Done();
}

std::string EncodeCallbackError(const TJson& id, const std::string& message) {
  return TMessageText("callback_error").Value("id", id).Text("message", message).Done();
}

std::string MessageType(const TJson& msg) {
  return TextMember(msg, "type").value_or(std::string());
}

bool AnnouncesStream(const TJson& params) {
  if (!params.is_object()) return false;
  for (const auto& [name, value] : params.items()) {
    if (value.is_object()) {
      auto s = value.find("$stream");
      // Only top-level parameters are checked; a stream marker nested deeper does not count.
      if (s != value.end() && *s == true) return true;
    }
  }
  return false;
}

THelloMessage DecodeHello(const TJson& msg, int protocol) {
  const TJson* p = Member(msg, "protocol");
  // The version must be an integer equal to protocol; 2.0 or "2" are refused.
  if (!p || !p->is_number_integer() || *p != protocol) {
    // Names what came, bounded in size: none, the number's text, at most 40 characters of a
    // string, or the type name, e.g. "Unsupported protocol version object".
    std::string n = !p               ? std::string("none")
                    : p->is_number() ? DumpJson(*p)
                    : p->is_string() ? p->get<std::string>().substr(0, 40)
                                     : std::string(p->type_name());
    throw EProtocolError("Unsupported protocol version " + n);
  }
  return THelloMessage{TextMember(msg, "user"), TextMember(msg, "password")};
}

TCallMessage DecodeCall(TJson&& msg) {
  TCallMessage call;
  auto id = msg.find("id");
  if (id == msg.end() || !id->is_number_integer()) {
    throw EProtocolError("A call needs an integer id");
  }
  std::optional<std::string> method = TextMember(msg, "method");
  if (!method) throw EProtocolError("A call needs a method name");
  call.Id = std::move(*id);
  call.Method = std::move(*method);
  auto p = msg.find("params");
  if (p != msg.end()) {
    // Null counts as valid with Params untouched; an array or scalar marks the call invalid
    // without throwing; an absent params sets neither field.
    call.ParamsValid = p->is_null() || p->is_object();
    if (p->is_object()) call.Params = std::move(*p);
  }
  return call;
}

bool DecodePlainCall(std::string_view payload, TCallMessage& call) {
  TPlainMessage msg;
  if (!msg.Parse(payload)) return false;
  const std::string_view* type = msg.FindText("type");
  const std::string_view* method = msg.FindText("method");
  TPlainMessage::TMember* id = msg.Find("id");
  // A text id leaves Value null and fails here; such a message, and any non-call, falls back to
  // the full parse.
  if (!type || *type != "call" || !method || !id || !id->Value.is_number_integer()) return false;
  call.Id = std::move(id->Value);
  call.Method.assign(*method);
  if (TPlainMessage::TMember* p = msg.Find("params")) {
    // A text params is checked through IsText, because its Value stays null and would otherwise
    // pass as null.
    call.ParamsValid = !p->IsText && (p->Value.is_null() || p->Value.is_object());
    if (call.ParamsValid && p->Value.is_object()) call.Params = std::move(p->Value);
  }
  return true;
}

bool DecodePlainAnswer(std::string_view payload, TAnswerMessage& answer) {
  TPlainMessage msg;
  if (!msg.Parse(payload)) return false;
  const std::string_view* type = msg.FindText("type");
  if (!type || (*type != "result" && *type != "error")) return false;
  answer.Failed = *type == "error";
  // The message is taken only when it is a text.
  if (const std::string_view* m = msg.FindText("message")) answer.Message.emplace(*m);
  if (TPlainMessage::TMember* id = msg.Find("id")) answer.Id = id->Take();
  if (TPlainMessage::TMember* r = msg.Find("result")) answer.Result = r->Take();
  // out is kept only as an object, as in DecodeAnswer.
  if (TPlainMessage::TMember* o = msg.Find("out"); o && !o->IsText && o->Value.is_object()) {
    answer.Out = std::move(o->Value);
  }
  return true;
}

TCallbackAnswer DecodeCallbackAnswer(TJson&& msg) {
  TCallbackAnswer answer;
  answer.Failed = MessageType(msg) == "callback_error";
  const TJson* id = Member(msg, "id");
  // A missing or non-integer id leaves Id unset.
  if (id && id->is_number_integer()) answer.Id = id->get<int64_t>();
  if (answer.Failed) {
    // A callback_error without a text message still fails, with a fixed text.
    answer.Message = TextMember(msg, "message").value_or("Callback failed");
  } else if (auto r = msg.find("result"); r != msg.end()) {
    answer.Value = std::move(*r);
  }
  return answer;
}

TCallbackRequest DecodeCallback(TJson&& msg) {
  TCallbackRequest request;
  if (auto id = msg.find("id"); id != msg.end() && id->is_number_integer()) request.Id = *id;
  if (auto key = msg.find("callback"); key != msg.end()) {
    // Key keeps the raw value whatever its type; KeyNumber is set only for an integer.
    if (key->is_number_integer()) request.KeyNumber = key->get<int64_t>();
    request.Key = std::move(*key);
  }
  if (auto arg = msg.find("arg"); arg != msg.end()) request.Arg = std::move(*arg);
  return request;
}

TAnswerMessage DecodeAnswer(TJson&& msg) {
  TAnswerMessage answer;
  answer.Failed = MessageType(msg) == "error";
  answer.Message = TextMember(msg, "message");
  if (auto id = msg.find("id"); id != msg.end()) answer.Id = std::move(*id);
  if (auto r = msg.find("result"); r != msg.end()) answer.Result = std::move(*r);
  if (auto o = msg.find("out"); o != msg.end() && o->is_object()) answer.Out = std::move(*o);
  return answer;
}

uint64_t DecodeCredit(const TJson& msg) {
  const TJson* b = Member(msg, "bytes");
  // Both parsers store a non-negative integer as unsigned, so only a negative, fractional,
  // non-numeric or missing bytes gives 0.
  return b && b->is_number_unsigned() ? b->get<uint64_t>() : 0;
}

std::string ErrorText(const TJson& msg, const std::string& fallback) {
  return TextMember(msg, "message").value_or(fallback);
}

}  // namespace korvid::rpc
