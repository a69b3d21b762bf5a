#include "util/PipeUtil.h"

#include <stdexcept>

#include "util/TextCodec.h"

namespace korvid::util {

namespace {

// The length of `bytes` without a UTF-8 sequence left incomplete at its end.
size_t Utf8CompletePrefix(const std::string& bytes) {
  size_t size = bytes.size();
  size_t lead = size;
  // A sequence is at most 4 bytes: its lead byte is among the last 4.
  while (lead > 0 && size - lead < 4) {
    unsigned char c = static_cast<unsigned char>(bytes[--lead]);
    if ((c & 0xC0) == 0x80) continue;  // continuation byte
    size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return size - lead < need ? lead : size;
  }
  return size;
}

}  // namespace

TPipe::TPipe() {
  try {
    ends_ = platform::CreatePipe();
  } catch (const platform::EOSError&) {
    throw std::runtime_error("Unable to create inheritable pipe");
  }
}

void TPipe::PartialRead() {
  if (!Buffer) Buffer = std::make_unique<char[]>(kChunk);
  if (!Stream) Stream.emplace();
  for (;;) {
    int64_t available = platform::BytesAvailable(ReadEnd());
    if (available <= 0) return;
    size_t count = available > static_cast<int64_t>(kChunk) ? kChunk : available;
    int64_t got;
    try {
      got = platform::ReadHandle(ReadEnd(), Buffer.get(), static_cast<int64_t>(count));
    } catch (const platform::EOSError&) {
      return;
    }
    if (got <= 0) return;
    size_t n = static_cast<size_t>(got);
    if (n > largest_read_) largest_read_ = n;
    size_t room = Stream->size() < limit_ ? limit_ - Stream->size() : 0;
    size_t kept = n < room ? n : room;
    Stream->append(Buffer.get(), kept);
    dropped_ += n - kept;
  }
}

void TPipe::GetList(std::vector<std::string>* S) {
  struct TRelease {
    TPipe* Self;
    ~TRelease() {
      Self->Stream.reset();
      Self->Buffer.reset();
      Self->dropped_ = 0;
    }
  } release{this};
  PartialRead();
  if (S == nullptr) return;
  if (dropped_ == 0) {
    *S = OutputLines(*Stream);
    return;
  }
  // A character cut in two at the limit would make the text look like
  // single-byte output: it goes with the dropped bytes.
  size_t whole = Utf8CompletePrefix(*Stream);
  dropped_ += Stream->size() - whole;
  Stream->resize(whole);
  *S = OutputLines(*Stream);
  S->push_back(DroppedOutputLine(dropped_));
}

std::string DroppedOutputLine(size_t dropped) {
  return "[output cut short: " + std::to_string(dropped) + " more bytes dropped]";
}

std::vector<std::string> OutputLines(const std::string& bytes) {
  std::string text = DecodeTextFile(bytes);
  size_t nul = text.find('\0');
  if (nul != std::string::npos) text.resize(nul);
  return SplitLines(text);
}

}  // namespace korvid::util
