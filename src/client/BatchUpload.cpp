/*
 * Builds the byte stream that Files.PutBatch reads and sends it in a single call. TBatchSource
 * produces the stream lazily, as the connection pulls it. For each entry it emits a header: a kind
 * byte and a length-prefixed path, then either a link target or a file's date, time and size. For
 * files the header is followed by that file's content, read from disk. UploadBatch installs the
 * source's Read as the call's input stream and turns the integer counts in the reply into a
 * TBatchResult. The source holds `entries` and `progress` by reference, so both must outlive the
 * call.
 */
#include "client/BatchUpload.h"

#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>

#include "platform/OpenFile.h"

namespace korvid::client {

namespace {

// Writes the low `bytes` bytes of v, most significant first; for example v = 0x0102 with bytes = 2
// gives 0x01 then 0x02.
void PutBigEndian(std::string& out, uint64_t v, size_t bytes) {
  for (size_t i = bytes; i-- > 0;) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The 2-byte length field is the reason for the range: an empty text or one over 65535 bytes
// throws, and the error names relPath rather than the text.
void PutText(std::string& out, const std::string& text, const std::string& relPath) {
  if (text.empty() || text.size() > 0xFFFF) {
    throw std::runtime_error("put " + relPath + ": a path of " + std::to_string(text.size()) +
                             " bytes cannot be sent (1 to 65535)");
  }
  PutBigEndian(out, text.size(), 2);
  out += text;
}

// The batch stream, produced as the connection asks for it: record headers
// and file content back to back, so that one data frame carries many small
// files.
class TBatchSource {
 public:
  TBatchSource(const std::vector<TBatchEntry>& entries, const TBatchProgress& progress)
      : entries_(entries), progress_(progress) {}

  // Each pass drains one source in a fixed order: the rest of the current header, then the rest of
  // the current file, then the next entry is started. It returns less than count only once every
  // entry is done, and 0 after that. While content is being sent, next_ - 1 is the entry in
  // progress, so a short read names that entry's file.
  int64_t Read(void* buf, int64_t count) {
    auto* out = static_cast<char*>(buf);
    int64_t done = 0;
    while (done < count) {
      if (headerOffset_ < header_.size()) {
        const size_t n =
            std::min(header_.size() - headerOffset_, static_cast<size_t>(count - done));
        std::memcpy(out + done, header_.data() + headerOffset_, n);
        headerOffset_ += n;
        done += static_cast<int64_t>(n);
        continue;
      }
      if (fileLeft_ > 0) {
        // At most fileLeft_ is asked for, so a file that grew since it was listed still sends
        // exactly Size bytes.
        const int64_t n = file_->Read(out + done, std::min(count - done, fileLeft_));
        if (n <= 0) {
          throw std::runtime_error("put " + entries_[next_ - 1].LocalPath +
                                   ": the file shrank by " + std::to_string(fileLeft_) +
                                   " bytes while it was sent");
        }
        fileLeft_ -= n;
        done += n;
        if (progress_.Bytes) progress_.Bytes(n);
        if (fileLeft_ == 0) FileDone();
        continue;
      }
      if (next_ == entries_.size()) break;
      Start(entries_[next_++]);
    }
    return done;
  }

 private:
  // Example: a file "a" of 5 bytes gives 'F', 00 01, 'a', 4 date bytes, 4 time bytes and 8 size
  // bytes, which is 20 header bytes, followed by 5 content bytes. An empty file is never opened;
  // FileDone runs at once, so progress still counts it.
  void Start(const TBatchEntry& e) {
    header_.clear();
    headerOffset_ = 0;
    header_.push_back(static_cast<char>(e.Kind));
    PutText(header_, e.RelPath, e.RelPath);
    switch (e.Kind) {
      case TBatchEntry::KKind::Dir:
        break;
      case TBatchEntry::KKind::Link:
        PutText(header_, e.Target, e.RelPath);
        break;
      case TBatchEntry::KKind::File:
        PutBigEndian(header_, static_cast<uint32_t>(e.Stamp.Date), 4);
        PutBigEndian(header_, static_cast<uint32_t>(e.Stamp.Time), 4);
        PutBigEndian(header_, static_cast<uint64_t>(e.Size), 8);
        fileLeft_ = e.Size;
        if (e.Size > 0) {
          file_.emplace(platform::TFile::Open(e.LocalPath, {}));
        } else {
          FileDone();
        }
        break;
    }
  }

  void FileDone() {
    file_.reset();
    if (progress_.FileDone) progress_.FileDone();
  }

  const std::vector<TBatchEntry>& entries_;
  const TBatchProgress& progress_;
  size_t next_ = 0;
  std::string header_;
  size_t headerOffset_ = 0;
  std::optional<platform::TFile> file_;
  int64_t fileLeft_ = 0;
};

// Yields 0 when the result is not an object, lacks `name`, or holds something other than an
// integer there.
int64_t Count(const TJson& result, const char* name) {
  const TJson* v = result.is_object() && result.contains(name) ? &result[name] : nullptr;
  return v && v->is_number_integer() ? v->get<int64_t>() : 0;
}

}  // namespace

// Compares by message prefix only: the text must begin with "Unknown method ".
bool IsUnknownMethod(const ECallError& e) {
  return std::string(e.what()).rfind("Unknown method ", 0) == 0;
}

TBatchResult UploadBatch(TKorvidClient& client, const std::string& remoteDir,
                         const std::vector<TBatchEntry>& entries, const TBatchProgress& progress) {
  // Shared, so the lambda copied into the call options keeps this one source alive and reads from
  // it.
  auto source = std::make_shared<TBatchSource>(entries, progress);
  TCallOptions options;
  options.InStream = [source](void* buf, int64_t count) { return source->Read(buf, count); };
  TCallReply reply =
      client.Call("Files.PutBatch", {{"Dir", remoteDir}, {"Stream", {{"$stream", true}}}}, options);
  return {Count(reply.Result, "Files"), Count(reply.Result, "Dirs"), Count(reply.Result, "Links"),
          Count(reply.Result, "Bytes")};
}

}  // namespace korvid::client
