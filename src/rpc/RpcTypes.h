// Values that cross the RPC boundary besides plain JSON: input streams, result
// streams and client callbacks. Remote methods see only these interfaces; the
// connection that serves the call provides the implementations.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace korvid::rpc {

using TJson = nlohmann::json;

// Error raised by the RPC layer into a method: a stream or callback failed
// (connection gone, server stopping, client answered callback_error). Methods
// treat it like any other error they catch.
class ERpcError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Bytes the client sends after a call (`{"$stream":true}`). Read until it
// yields 0. Owned by the connection; valid for the duration of the call.
class TInStream {
 public:
  virtual ~TInStream() = default;
  // Reads up to `count` bytes into `buf`; returns 0 at the end of the stream.
  // Throws ERpcError when the connection drops or the server stops.
  virtual int64_t Read(void* buf, int64_t count) = 0;
};

// Bytes a method returns as its stream result. The connection reads it after
// the method returns and sends data frames until Read yields 0, then destroys it.
class TOutStream {
 public:
  virtual ~TOutStream() = default;
  // Fills up to `count` bytes; 0 means the end. Throws on a read error.
  virtual int64_t Read(void* buf, int64_t count) = 0;
};

// The client answered a callback with callback_error: the call failed, the
// connection is fine. Raised by TCallback::Execute with the client's text.
class ECallbackError : public ERpcError {
 public:
  using ERpcError::ERpcError;
};

// A client-side callback object passed with a call (`{"$callback":K}`).
class TCallback {
 public:
  virtual ~TCallback() = default;
  // Calls the client synchronously. Returns the client's value, or nullopt
  // when the client answered without a value. Throws ECallbackError for a
  // callback_error answer (with the client's text), ERpcError for a lost
  // connection.
  virtual std::optional<TJson> Execute(const TJson& arg) = 0;
};

}  // namespace korvid::rpc
