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
  TPipe();  // both ends are closed with the object
  TPipe(const TPipe&) = delete;
  TPipe& operator=(const TPipe&) = delete;

  // Lent to the user (given to a child, read, written); never closed by it.
  platform::TNativeHandle ReadEnd() const { return ends_.Read.Get(); }
  platform::TNativeHandle WriteEnd() const { return ends_.Write.Get(); }

  // Moves everything now in the pipe into the accumulation, in chunks of at
  // most kChunk bytes, without ever blocking.
  void PartialRead();
  // Drains the pipe; when S is given, replaces its contents with the
  // accumulated output as lines (a byte-order mark selects UTF-8 or UTF-16,
  // else UTF-8 with an ANSI code page fallback; CR LF, CR and LF end lines; a
  // NUL ends the text). Always empties the accumulation.
  void GetList(std::vector<std::string>* S);

  // Keeps at most `limit` bytes of each accumulation: what arrives beyond it
  // is still read from the pipe (the writer never blocks) but dropped, and
  // the list of GetList then ends with a line telling how many bytes went.
  void SetLimit(size_t limit) { limit_ = limit; }

  // Bytes accumulated since the last GetList; the largest single read; the
  // bytes dropped over the limit since the last GetList.
  size_t Accumulated() const { return Stream ? Stream->size() : 0; }
  size_t LargestRead() const { return largest_read_; }
  size_t Dropped() const { return dropped_; }

 private:
  platform::TPipeEnds ends_;
  std::unique_ptr<char[]> Buffer;     // kChunk bytes, allocated at the first read
  std::optional<std::string> Stream;  // everything read since the last GetList
  size_t largest_read_ = 0;
  size_t limit_ = static_cast<size_t>(-1);
  size_t dropped_ = 0;
};

// The line that ends a list whose output went over the limit.
std::string DroppedOutputLine(size_t dropped);

// The bytes of a program's output as lines, as GetList decodes them.
std::vector<std::string> OutputLines(const std::string& bytes);

}  // namespace korvid::util
