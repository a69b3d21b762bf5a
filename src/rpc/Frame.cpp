#include "rpc/Frame.h"

#include <algorithm>
#include <cstring>

#include "rpc/JsonText.h"

namespace korvid::rpc {

namespace {

std::string KindText(uint8_t kind) {
  static const char* digits = "0123456789ABCDEF";
  return std::string("0x") + digits[kind >> 4] + digits[kind & 15];
}

}  // namespace

// ---- TFrameReader --------------------------------------------------------------

TFrameReader::TFrameReader(TTransport& transport, size_t maxJson, size_t maxData)
    : transport_(transport), maxJson_(maxJson), maxData_(maxData), buf_(kIoBufferSize) {}

bool TFrameReader::Fill(size_t need, const std::chrono::steady_clock::time_point* deadline) {
  if (end_ - begin_ >= need) return true;
  if (begin_ + need > buf_.size()) {
    std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  while (end_ - begin_ < need) {
    size_t n = deadline ? ReadBefore(buf_.data() + end_, buf_.size() - end_, *deadline)
                        : transport_.Read(buf_.data() + end_, buf_.size() - end_);
    if (n == 0) return false;
    end_ += n;
  }
  return true;
}

bool TFrameReader::Next(TFrame& frame) {
  return Next(frame, {});
}

size_t TFrameReader::ReadBefore(void* dst, size_t count,
                                std::chrono::steady_clock::time_point deadline) {
  if (std::chrono::steady_clock::now() >= deadline) {
    throw ETimeoutError("No message arrived in time");
  }
  return transport_.ReadBefore(dst, count, deadline);
}

bool TFrameReader::Header(uint8_t& kind, size_t& payload,
                          const std::chrono::steady_clock::time_point* dl) {
  if (!Fill(5, dl)) {
    if (begin_ == end_) return false;
    if (end_ - begin_ < 4) throw ERpcError("Connection closed inside a frame header");
    // A length without its kind byte: a length of 0 is still worth naming.
  }
  const auto* p = reinterpret_cast<const unsigned char*>(buf_.data() + begin_);
  uint32_t length = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
  if (length == 0) throw EProtocolError("Frame length 0 is invalid; it counts the kind byte");
  if (end_ - begin_ < 5) throw ERpcError("Connection closed inside a frame header");
  kind = p[4];
  payload = length - 1;
  if (kind == kFrameJson) {
    if (payload > maxJson_) {
      throw EProtocolError("JSON frame of " + std::to_string(payload) +
                           " bytes exceeds the limit of " + std::to_string(maxJson_) + " bytes");
    }
  } else if (kind == kFrameData) {
    if (payload > maxData_) {
      throw EProtocolError("Data frame of " + std::to_string(payload) +
                           " bytes exceeds the limit of " + std::to_string(maxData_) + " bytes");
    }
  } else {
    throw EProtocolError("Unknown frame kind " + KindText(kind));
  }
  begin_ += 5;
  return true;
}

bool TFrameReader::Next(TFrame& frame, std::chrono::steady_clock::time_point deadline) {
  const auto* dl = deadline == std::chrono::steady_clock::time_point{} ? nullptr : &deadline;
  size_t payload = 0;
  if (!Header(frame.Kind, payload, dl)) return false;
  frame.Payload.clear();
  size_t have = std::min(end_ - begin_, payload);
  frame.Payload.append(buf_.data() + begin_, have);
  begin_ += have;
  while (frame.Payload.size() < payload) {
    size_t left = payload - frame.Payload.size();
    if (left < buf_.size() / 2) {
      if (!Fill(left, dl)) throw ERpcError("Connection closed inside a frame");
      frame.Payload.append(buf_.data() + begin_, left);
      begin_ += left;
      break;
    }
    // Large payloads go straight into the frame, growing as bytes arrive.
    // The payload grows with what has arrived, never with what the length
    // announces: a peer that announces 16 MiB and sends 7 bytes costs little.
    size_t off = frame.Payload.size();
    size_t chunk = std::min<size_t>({left, std::max<size_t>(off, buf_.size()), 1u << 20});
    // The chunk is filled before the payload grows again, so that every
    // byte is zero-filled once, also from a transport that hands out little
    // per read (TLS: one 16 KiB record).
    frame.Payload.resize(off + chunk);
    for (size_t got = 0; got < chunk;) {
      char* at = frame.Payload.data() + off + got;
      size_t n = dl ? ReadBefore(at, chunk - got, *dl) : transport_.Read(at, chunk - got);
      if (n == 0) {
        frame.Payload.resize(off + got);
        throw ERpcError("Connection closed inside a frame");
      }
      got += n;
    }
  }
  if (begin_ == end_) begin_ = end_ = 0;
  return true;
}

bool TFrameReader::NextInto(TFrame& frame, char* dst, size_t room, size_t& direct) {
  direct = kNotDirect;
  size_t payload = 0;
  if (!Header(frame.Kind, payload, nullptr)) return false;
  if (frame.Kind != kFrameData || payload > room) {
    // Not for the caller's buffer: the usual path, header already taken.
    begin_ -= 5;
    return Next(frame);
  }
  frame.Payload.clear();
  size_t done = std::min(end_ - begin_, payload);
  if (done) std::memcpy(dst, buf_.data() + begin_, done);
  begin_ += done;
  if (begin_ == end_) begin_ = end_ = 0;
  // The rest comes from the transport without passing through the buffer.
  while (done < payload) {
    size_t n = transport_.Read(dst + done, payload - done);
    if (n == 0) throw ERpcError("Connection closed inside a frame");
    done += n;
  }
  direct = payload;
  return true;
}

// ---- TFrameWriter --------------------------------------------------------------

TFrameWriter::TFrameWriter(TTransport& transport) : transport_(transport), buf_(kIoBufferSize) {}

void TFrameWriter::WriteJson(const std::string& text) {
  WriteFrame(kFrameJson, text.data(), text.size(), true);
}

void TFrameWriter::WriteData(const void* data, size_t size) {
  WriteFrame(kFrameData, data, size, false);
}

void TFrameWriter::Flush() {
  if (used_ == 0) return;
  size_t n = used_;
  used_ = 0;
  transport_.Write(buf_.data(), n);
}

void TFrameWriter::WriteFrame(uint8_t kind, const void* data, size_t size, bool flush) {
  if (used_ + 5 > buf_.size()) Flush();
  uint32_t length = static_cast<uint32_t>(size + 1);
  unsigned char* h = reinterpret_cast<unsigned char*>(buf_.data() + used_);
  h[0] = static_cast<unsigned char>(length >> 24);
  h[1] = static_cast<unsigned char>(length >> 16);
  h[2] = static_cast<unsigned char>(length >> 8);
  h[3] = static_cast<unsigned char>(length);
  h[4] = kind;
  used_ += 5;
  if (used_ + size <= buf_.size()) {
    if (size) std::memcpy(buf_.data() + used_, data, size);
    used_ += size;
    if (flush) Flush();
    return;
  }
  // Too big for the buffer: what is buffered and the payload in one write.
  size_t n = used_;
  used_ = 0;
  transport_.Write(buf_.data(), n, data, size);
}

// ---- Messages --------------------------------------------------------------------

TJson ParseMessage(const std::string& payload) {
  // Most messages are small and plain: read without the general parser.
  TJson plain;
  if (ParsePlainObject(payload, plain)) return plain;
  if (payload.size() >= 3 && static_cast<unsigned char>(payload[0]) == 0xEF &&
      static_cast<unsigned char>(payload[1]) == 0xBB &&
      static_cast<unsigned char>(payload[2]) == 0xBF) {
    throw EProtocolError("JSON payload starts with a byte-order mark");
  }
  // No JSON text holds a raw NUL, and the library would take one as the end
  // of the text, accepting whatever follows unread.
  if (payload.find('\0') != std::string::npos) {
    throw EProtocolError("JSON payload holds a NUL byte");
  }
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  for (char c : payload) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) throw EProtocolError("JSON payload is nested too deeply");
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  TJson value = TJson::parse(payload, nullptr, false);
  if (value.is_discarded()) throw EProtocolError("JSON payload does not parse");
  if (!value.is_object()) throw EProtocolError("JSON payload is not an object");
  return value;
}

std::string DumpJson(const TJson& value) {
  std::string text;
  AppendJson(text, value);
  return text;
}

}  // namespace korvid::rpc
