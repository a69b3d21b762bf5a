// The protocol's JSON messages, built and read in this one place by both the
// server and the client. Encoders return the text of one JSON frame, every
// byte of which peers depend on (key order, escaping); decoders check the
// fields a receiver needs and leave policy (what is allowed when) to it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "rpc/RpcTypes.h"

namespace korvid::rpc {

// ---- Encoding ----
// Client: opens the connection with the connection password.
std::string EncodeHello(int protocol, const std::string& user, const std::string& password);
// Server: accepts the hello.
std::string EncodeWelcome(int protocol, const std::string& server, const std::string& version);
// Client: calls `method` (a full alias) with its parameters (an object).
std::string EncodeCall(int64_t id, const std::string& method, const TJson& params);
// Server: a call's result and its var and out parameters by name.
std::string EncodeResult(const TJson& id, const TJson& result, const TJson& out);
// The same two messages written into `text`, replacing what it held: a buffer
// kept for a connection's calls is not allocated again for each.
void EncodeCall(std::string& text, int64_t id, const std::string& method, const TJson& params);
void EncodeResult(std::string& text, const TJson& id, const TJson& result, const TJson& out);
// Server: a failed call; with a null id, a protocol error before closing.
std::string EncodeError(const TJson& id, const std::string& message);
// Server: the client may send `bytes` more bytes of its in stream.
std::string EncodeCredit(uint64_t bytes);
// Server: calls the client's callback `key` passed with the current call.
std::string EncodeCallback(int64_t id, int64_t key, const TJson& arg);
// Client: a callback's answer, with or without a value.
std::string EncodeCallbackResult(const TJson& id, const std::optional<TJson>& value);
// Client: the callback failed with `message`.
std::string EncodeCallbackError(const TJson& id, const std::string& message);

// ---- Decoding ----
// The "type" of a message; "" when it has none or it is not a text.
std::string MessageType(const TJson& msg);

// Whether call parameters announce an in stream (a value {"$stream":true}).
bool AnnouncesStream(const TJson& params);

// Server: a hello's credentials, each set only when it is a text.
struct THelloMessage {
  std::optional<std::string> User;
  std::optional<std::string> Password;
};
// Throws EProtocolError "Unsupported protocol version N" unless the hello
// asks for `protocol`.
THelloMessage DecodeHello(const TJson& msg, int protocol);

// Server: a call. Parameters that are absent or null read as an empty object;
// any other non-object makes ParamsValid false (and reads as empty too).
struct TCallMessage {
  TJson Id;
  std::string Method;
  TJson Params = TJson::object();
  bool ParamsValid = true;
};
// Throws EProtocolError when the id is not an integer or the method no text.
TCallMessage DecodeCall(TJson&& msg);
// A call in a JSON payload of the plain subset (see JsonText.h), decoded as
// DecodeCall(ParseMessage(payload)) would. False for any other payload, even
// a good call: it then goes the general way, which also reports the errors.
bool DecodePlainCall(std::string_view payload, TCallMessage& call);

// Server: a callback_result or callback_error. Id is set when it is an integer.
struct TCallbackAnswer {
  bool Failed = false;  // callback_error
  std::optional<int64_t> Id;
  std::optional<TJson> Value;  // callback_result with a value
  std::string Message;         // callback_error; "Callback failed" when none
};
TCallbackAnswer DecodeCallbackAnswer(TJson&& msg);

// Client: a callback request. Id is null unless an integer; Key is the raw
// value sent (unset when absent), KeyNumber set when it is an integer.
struct TCallbackRequest {
  TJson Id;
  std::optional<TJson> Key;
  std::optional<int64_t> KeyNumber;
  TJson Arg;
};
TCallbackRequest DecodeCallback(TJson&& msg);

// Client: a result or error. Id is null when absent; Result null and Out an
// empty object when absent (Out also when not an object); Message set when
// the message is a text.
struct TAnswerMessage {
  bool Failed = false;  // an error message
  TJson Id;
  TJson Result;
  TJson Out = TJson::object();
  std::optional<std::string> Message;
};
TAnswerMessage DecodeAnswer(TJson&& msg);
// A result or error message in a payload of the plain subset, decoded as
// DecodeAnswer(ParseMessage(payload)) would; false for anything else.
bool DecodePlainAnswer(std::string_view payload, TAnswerMessage& answer);

// Client: the bytes a credit grants; 0 unless a non-negative integer.
uint64_t DecodeCredit(const TJson& msg);

// The "message" of an error, or `fallback` when it has none.
std::string ErrorText(const TJson& msg, const std::string& fallback);

}  // namespace korvid::rpc
