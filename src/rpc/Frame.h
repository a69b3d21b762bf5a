// Framing: every message is a frame of uint32 big-endian length (kind byte
// plus payload), one kind byte ('J' JSON object, 'D' stream data) and the
// payload. An empty data frame ends a stream.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "rpc/RpcTypes.h"
#include "rpc/Transport.h"

namespace korvid::rpc {

inline constexpr uint8_t kFrameJson = 'J';
inline constexpr uint8_t kFrameData = 'D';
inline constexpr size_t kMaxJsonPayload = 16u << 20;  // what a server accepts
// What a server may send and a client accepts (a listing of many files, a
// long debugger reply).
inline constexpr size_t kMaxServerJsonPayload = 256u << 20;
inline constexpr size_t kMaxDataPayload = 1u << 20;
inline constexpr size_t kIoBufferSize = 32u << 10;
// Deepest nesting of arrays and objects a JSON message may have; deeper
// values would exhaust the stack of the recursive JSON copy and dump code.
inline constexpr int kMaxJsonDepth = 200;

// The peer broke the protocol; the message goes back to it before closing.
class EProtocolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TFrame {
  uint8_t Kind = 0;
  std::string Payload;
};

// Reads frames through a buffer of kIoBufferSize bytes.
class TFrameReader {
 public:
  TFrameReader(TTransport& transport, size_t maxJson, size_t maxData);
  // The next frame. False when the connection ended cleanly between frames;
  // EProtocolError for a bad length or kind; ERpcError when it ended inside
  // a frame. With a deadline, ETimeoutError once it passes.
  bool Next(TFrame& frame);
  bool Next(TFrame& frame, std::chrono::steady_clock::time_point deadline);
  // New payload limits for the frames read from now on.
  void SetLimits(size_t maxJson, size_t maxData) {
    maxJson_ = maxJson;
    maxData_ = maxData;
  }
  // As Next, but a data frame whose payload fits in `room` bytes is read
  // straight into `dst`: frame.Payload stays empty and `direct` holds the
  // payload's size. For any other frame `direct` is kNotDirect.
  static constexpr size_t kNotDirect = static_cast<size_t>(-1);
  bool NextInto(TFrame& frame, char* dst, size_t room, size_t& direct);
  // True when a whole frame header or more is already buffered.
  bool HasBuffered() const { return end_ > begin_; }

 private:
  bool Fill(size_t need, const std::chrono::steady_clock::time_point* deadline);
  // Reads the header; returns the payload size with `kind` set, or false
  // when the connection ended cleanly between frames.
  bool Header(uint8_t& kind, size_t& payload,
              const std::chrono::steady_clock::time_point* deadline);
  // A read that ends at `deadline` (ETimeoutError), even inside a TLS record.
  size_t ReadBefore(void* dst, size_t count, std::chrono::steady_clock::time_point deadline);

  TTransport& transport_;
  size_t maxJson_;
  size_t maxData_;
  std::vector<char> buf_;
  size_t begin_ = 0;
  size_t end_ = 0;
};

// Writes frames. JSON frames go out at once, each in one write; data frames
// collect in a buffer of kIoBufferSize bytes until Flush or a JSON frame.
class TFrameWriter {
 public:
  explicit TFrameWriter(TTransport& transport);
  void WriteJson(const std::string& text);
  void WriteData(const void* data, size_t size);
  void Flush();

 private:
  void WriteFrame(uint8_t kind, const void* data, size_t size, bool flush);

  TTransport& transport_;
  std::vector<char> buf_;
  size_t used_ = 0;
};

// Parses a JSON frame's payload. Throws EProtocolError unless it is one JSON
// object in UTF-8 without a byte-order mark and nested at most kMaxJsonDepth.
TJson ParseMessage(const std::string& payload);

// Serialises a value for the wire; text that is not valid UTF-8 has the bad
// bytes replaced, so a method's odd output never breaks the answer.
std::string DumpJson(const TJson& value);

}  // namespace korvid::rpc
