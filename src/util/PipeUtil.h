// TPipe: one anonymous pipe whose ends a child process can be given as its
// standard handles, with a drain that never blocks. The owner keeps both ends
// open for the object's whole life, so the read end never reports the end of
// the data: PartialRead takes only what is already in the pipe.
//
// One object is used by one thread at a time; no locking.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Pipe.h"

namespace korvid::util {

class TPipe {
 public:
  static constexpr size_t kChunk = 32768;

  // Throws std::runtime_error("Unable to create inheritable pipe").
  TPipe();
  ~TPipe();  // closes both ends
  TPipe(const TPipe&) = delete;
  TPipe& operator=(const TPipe&) = delete;

  // Borrowed by the user (given to a child, read, written); never closed by it.
  platform::TNativeHandle fRead = platform::kNoHandle;
  platform::TNativeHandle fWrite = platform::kNoHandle;

  // Moves everything now in the pipe into the accumulation, in chunks of at
  // most kChunk bytes, without ever blocking.
  void PartialRead();
  // Drains the pipe; when S is given, replaces its contents with the
  // accumulated output as lines (a byte-order mark selects UTF-8 or UTF-16,
  // else UTF-8 with a Windows-1252 fallback; CR LF, CR and LF end lines; a
  // NUL ends the text). Always empties the accumulation.
  void GetList(std::vector<std::string>* S);

  // Bytes accumulated since the last GetList; the largest single read.
  size_t Accumulated() const { return Stream ? Stream->size() : 0; }
  size_t LargestRead() const { return largest_read_; }

 private:
  std::unique_ptr<char[]> Buffer;     // kChunk bytes, allocated at the first read
  std::optional<std::string> Stream;  // everything read since the last GetList
  size_t largest_read_ = 0;
};

// The bytes of a program's output as lines, as GetList decodes them.
std::vector<std::string> OutputLines(const std::string& bytes);

}  // namespace korvid::util
