// Files.PutBatch: a whole tree of directories, files and links in one stream,
// so that deploying many small files costs one round trip instead of one per
// file. Every entry goes through the same code as its single-entry method:
// files through PutFile, links through the link creation of CreateSymLink,
// directories through the path resolution and restricted-mode check of an
// upload.
//
// The stream is a sequence of records, integers big-endian:
//   kind u8: 'D' directory, 'F' file, 'L' link
//   name length u16 (at least 1), name: UTF-8, below Dir, "/"-separated
//   'F': TSDate i32, TSTime i32, size i64, then `size` bytes of content
//   'L': target length u16 (at least 1), target: below Dir, "/"-separated
// and ends with the stream.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "methods/FileOperations.h"
#include "methods/FileService.h"
#include "methods/SessionPaths.h"
#include "platform/Files.h"
#include "rpc/Frame.h"
#include "util/Log.h"

namespace korvid::methods {

namespace {

const char* const kCopyOutside =
    "Copying file(s) to directory outside '%s' is not allowed; KorvidServer is running in "
    "restricted mode";

// Reads exactly `count` bytes; false when the stream ends before the first
// byte, an error when it ends inside them.
bool ReadExact(rpc::TInStream& in, void* buf, size_t count, bool atRecordStart) {
  auto* out = static_cast<char*>(buf);
  size_t done = 0;
  while (done < count) {
    const int64_t n = in.Read(out + done, static_cast<int64_t>(count - done));
    if (n <= 0) {
      if (done == 0 && atRecordStart) return false;
      throw std::runtime_error("the stream ends inside a record");
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

uint64_t BigEndian(const unsigned char* p, size_t bytes) {
  uint64_t v = 0;
  for (size_t i = 0; i < bytes; ++i) v = (v << 8) | p[i];
  return v;
}

std::string ReadText(rpc::TInStream& in, const char* what) {
  unsigned char len[2];
  ReadExact(in, len, 2, false);
  const size_t n = static_cast<size_t>(BigEndian(len, 2));
  if (n == 0) throw std::runtime_error(std::string("an empty ") + what);
  std::string text(n, '\0');
  ReadExact(in, text.data(), n, false);
  return text;
}

// One file's content inside the batch stream: exactly `left` bytes. A stream
// that ends before raises ECutContent, so that the writer discards the file
// instead of giving the bytes that came its final name; the batch reports it
// as the entry's failure.
class TBoundedSource final : public rpc::TInStream {
 public:
  TBoundedSource(rpc::TInStream& in, int64_t size) : in_(in), left_(size) {}
  int64_t Read(void* buf, int64_t count) override {
    if (left_ <= 0 || count <= 0) return 0;
    const int64_t n = in_.Read(buf, count < left_ ? count : left_);
    if (n <= 0) throw ECutContent();
    left_ -= n;
    return n;
  }
  // Skips what the writer did not take.
  void Drain() {
    std::array<char, 16384> sink;
    while (left_ > 0) Read(sink.data(), static_cast<int64_t>(sink.size()));
  }

 private:
  rpc::TInStream& in_;
  int64_t left_;
};

// The batch stream read a whole data frame at a time: the connection reads a
// frame that fits straight into this buffer, where records and small files
// are then taken from without a read (and a copy through the connection's
// queue) each. Reads of a buffer's size or more, for the content of large
// files, go straight to the stream while nothing is buffered.
class TBufferedSource final : public rpc::TInStream {
 public:
  explicit TBufferedSource(rpc::TInStream& in) : in_(in), buf_(new char[kBlock]) {}
  int64_t Read(void* dst, int64_t count) override {
    if (count <= 0) return 0;
    if (begin_ == end_) {
      if (count >= kBlock) return in_.Read(dst, count);
      const int64_t n = in_.Read(buf_.get(), kBlock);
      if (n <= 0) return n;
      begin_ = 0;
      end_ = static_cast<size_t>(n);
    }
    // Unsigned all the way, so that no size can read as negative.
    const size_t n = std::min(static_cast<size_t>(count), end_ - begin_);
    std::memcpy(dst, buf_.get() + begin_, n);
    begin_ += n;
    return static_cast<int64_t>(n);
  }

 private:
  static constexpr int64_t kBlock = static_cast<int64_t>(rpc::kMaxDataPayload);
  rpc::TInStream& in_;
  std::unique_ptr<char[]> buf_;  // not zero-filled: only bytes read are used
  size_t begin_ = 0;             // begin_ <= end_ <= kBlock
  size_t end_ = 0;
};

}  // namespace

rpc::TJson TFileService::PutBatch(const std::string& Dir, rpc::TInStream* Stream) {
  int64_t files = 0;
  int64_t dirs = 0;
  int64_t links = 0;
  int64_t bytes = 0;
  if (!Stream) {
    return {{"Files", files}, {"Dirs", dirs}, {"Links", links}, {"Bytes", bytes}};
  }
  TBufferedSource in(*Stream);
  for (int64_t index = 0;; ++index) {
    std::string name;
    // What failed is named with the entry's place and name.
    auto failure = [&](const std::string& text) {
      return std::runtime_error("Files.PutBatch: entry " + std::to_string(index) +
                                (name.empty() ? std::string() : " (" + util::LogQuote(name) + ")") +
                                ": " + text);
    };
    try {
      unsigned char kind = 0;
      if (!ReadExact(in, &kind, 1, true)) break;
      if (kind != 'D' && kind != 'F' && kind != 'L') {
        throw std::runtime_error("unknown record kind " + std::to_string(kind));
      }
      name = ReadText(in, "name");
      if (kind == 'D') {
        const std::string path = paths_.ResolveFilePath(Dir, name);
        paths_.CheckRestricted(path, kCopyOutside);
        const std::string ext = paths_.ExtendedPath(path);
        if (!platform::CreateDirectories(ext)) {
          throw std::runtime_error("Unable to create directory: " + path);
        }
        ++dirs;
      } else if (kind == 'F') {
        unsigned char head[16];
        ReadExact(in, head, sizeof head, false);
        const auto date = static_cast<int32_t>(static_cast<uint32_t>(BigEndian(head, 4)));
        const auto time = static_cast<int32_t>(static_cast<uint32_t>(BigEndian(head + 4, 4)));
        const auto size = static_cast<int64_t>(BigEndian(head + 8, 8));
        if (size < 0) throw std::runtime_error("a negative size");
        TBoundedSource content(in, size);
        PutFile(Dir, name, date, time, size, &content, 0, nullptr);
        content.Drain();
        ++files;
        bytes += size;
      } else {
        const std::string target = ReadText(in, "link target");
        const std::string link = paths_.ResolveFilePath(Dir, name);
        const std::string to = paths_.ResolveFilePath(Dir, target);
        paths_.CheckRestrictedEntry(link, kCopyOutside);
        // A link or file already there is replaced; a directory is not.
        const std::string ext = paths_.ExtendedPath(link);
        if (platform::IsSymLink(ext)) {
          platform::DeleteFilePath(ext);
        } else if (std::optional<platform::TFileInfo> info = platform::Stat(ext)) {
          if (info->IsDirectory()) throw std::runtime_error("a directory is in the way: " + link);
          platform::DeleteFilePath(ext);
        }
        if (!MakeSymLink(to, link, true))
          throw std::runtime_error("Unable to create link: " + link);
        ++links;
      }
    } catch (const std::exception& e) {
      // A connection that is gone has nobody to tell; a cut inside a file's
      // content is that entry's failure.
      if (dynamic_cast<const rpc::ERpcError*>(&e) != nullptr) throw;
      throw failure(e.what());
    }
  }
  return {{"Files", files}, {"Dirs", dirs}, {"Links", links}, {"Bytes", bytes}};
}

}  // namespace korvid::methods
