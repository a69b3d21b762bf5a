#include "util/PipeUtil.h"

#include <stdexcept>

#include "util/TextCodec.h"

namespace korvid::util {

TPipe::TPipe() {
  try {
    platform::TPipeEnds ends = platform::CreatePipe();
    fRead = ends.Read;
    fWrite = ends.Write;
  } catch (const platform::EOSError&) {
    throw std::runtime_error("Unable to create inheritable pipe");
  }
}

TPipe::~TPipe() {
  platform::CloseHandle(fRead);
  platform::CloseHandle(fWrite);
}

void TPipe::PartialRead() {
  if (!Buffer) Buffer = std::make_unique<char[]>(kChunk);
  if (!Stream) Stream.emplace();
  for (;;) {
    int64_t available = platform::BytesAvailable(fRead);
    if (available <= 0) return;
    size_t count = available > static_cast<int64_t>(kChunk) ? kChunk : available;
    int64_t got;
    try {
      got = platform::ReadHandle(fRead, Buffer.get(), static_cast<int64_t>(count));
    } catch (const platform::EOSError&) {
      return;
    }
    if (got <= 0) return;
    if (static_cast<size_t>(got) > largest_read_) largest_read_ = static_cast<size_t>(got);
    Stream->append(Buffer.get(), static_cast<size_t>(got));
  }
}

void TPipe::GetList(std::vector<std::string>* S) {
  struct TRelease {
    TPipe* Self;
    ~TRelease() {
      Self->Stream.reset();
      Self->Buffer.reset();
    }
  } release{this};
  PartialRead();
  if (S != nullptr) *S = OutputLines(*Stream);
}

std::vector<std::string> OutputLines(const std::string& bytes) {
  std::string text = DecodeTextFile(bytes);
  size_t nul = text.find('\0');
  if (nul != std::string::npos) text.resize(nul);
  return SplitLines(text);
}

}  // namespace korvid::util
