/*
 * Wraps the session's file methods for the client: listings of one directory or of a whole tree,
 * and uploads streamed from disk. ListRemoteTree asks Files.ListTree once. When the server lacks
 * that method, or refuses the tree as too large, it walks the tree itself with ListRemoteDir.
 * Failures are built by LastFailure from the session's last error, so callers catch ERemoteFailure
 * carrying the server's code. ListRemoteDir alone turns the not-found code into nullopt.
 */
#include "client/RemoteFiles.h"

#include <cmath>
#include <memory>

#include "client/BatchUpload.h"
#include "platform/OpenFile.h"
#include "util/PathStyle.h"

namespace korvid::client {

namespace {
// Only a JSON boolean true counts; a numeric 1 or a string does not, so PutFileEx must answer a
// real boolean for success.
bool IsTrue(const TJson& v) {
  return v.is_boolean() && v.get<bool>();
}
}  // namespace

ERemoteFailure LastFailure(TKorvidClient& client, const std::string& what) {
  auto [text, code] = client.LastError();
  // An empty last error still yields a readable message, e.g. "list /x: failed".
  if (text.empty()) text = "failed";
  return ERemoteFailure(what + ": " + text, code);
}

std::optional<TRemoteListing> ListRemoteDir(TKorvidClient& client, const std::string& dir,
                                            int32_t attr, const std::string& mask) {
  // Without a mask, FilterList goes as JSON null; a mask goes as a one-element array.
  TJson filter = mask.empty() ? TJson(nullptr) : TJson::array({mask});
  TCallReply reply =
      client.Call("ListFilesEx", {{"Dir", dir}, {"Attr", attr}, {"FilterList", filter}});
  // A null result means the call failed. Only the directory-not-found code becomes nullopt; any
  // other code is thrown with the directory named, "." standing for the scratch directory.
  if (reply.Result.is_null()) {
    ERemoteFailure failure = LastFailure(client, "list " + (dir.empty() ? "." : dir));
    if (failure.Code() == kErrDirectoryNotFound) return std::nullopt;
    throw failure;
  }
  return ParseListFilesEx(reply.Result);
}

namespace {

// True when Files.ListTree refused a tree as too large for one answer: it
// is then listed directory by directory.
bool TreeTooLarge(const ECallError& e) {
  return std::string(e.what()).rfind("Files.ListTree: more than ", 0) == 0;
}

// The tree in one answer, from Files.ListTree; nothing when the server
// does not know the method or the tree is too large for one answer.
std::optional<std::optional<std::vector<TRemoteTreeEntry>>> ListWholeTree(TKorvidClient& client,
                                                                          const std::string& dir) {
  // An empty outer optional tells the caller to walk the tree itself; an empty inner one means the
  // directory does not exist. Any other call error is rethrown with the directory prefixed.
  TCallReply reply;
  try {
    reply = client.Call("Files.ListTree", {{"Dir", dir}});
  } catch (const ECallError& e) {
    if (IsUnknownMethod(e) || TreeTooLarge(e)) return std::nullopt;
    throw ECallError("list " + dir + ": " + e.what());
  }
  // A null result is taken as a missing directory without consulting the last error.
  if (reply.Result.is_null()) return std::optional<std::vector<TRemoteTreeEntry>>();
  std::vector<TRemoteTreeEntry> out;
  try {
    TRemoteListing listing = ParseListTree(reply.Result);
    out.reserve(listing.Entries.size());
    for (TRemoteEntry& e : listing.Entries) {
      TRemoteTreeEntry t;
      t.RelPath = std::move(e.Name);
      t.IsDir = e.IsDir();
      // Only directories carry IsLink, so a link to a file stays an ordinary file entry. Directory
      // sizes are forced to 0, so size comparisons concern files only.
      t.IsLink = t.IsDir && (e.Attr & kAttrReparsePoint) != 0;
      t.Size = t.IsDir ? 0 : e.Size;
      t.Stamp = e.Stamp;
      out.push_back(std::move(t));
    }
  } catch (const std::invalid_argument& e) {
    // Parse errors are rethrown as ECallError, so callers see one error type for a bad answer.
    throw ECallError("list " + dir + ": Files.ListTree answered a bad " + e.what());
  }
  return out;
}

}  // namespace

std::optional<std::vector<TRemoteTreeEntry>> ListRemoteTree(TKorvidClient& client,
                                                            const std::string& dir) {
  // Moving out of *whole hands over the inner optional, which is nullopt for a missing root.
  if (auto whole = ListWholeTree(client, dir)) return std::move(*whole);
  std::vector<TRemoteTreeEntry> out;
  // A server without Files.ListTree, or a tree too large for it: breadth
  // first, one ListFilesEx per directory.
  std::vector<std::string> pending{""};
  // pending grows while it is walked, which makes it a breadth-first queue; indexing instead of
  // iterating stays valid across push_back.
  for (size_t next = 0; next < pending.size(); ++next) {
    // rel is a copy because push_back below may reallocate pending and leave a reference dangling.
    const std::string rel = pending[next];
    std::optional<TRemoteListing> listing = ListRemoteDir(client, RemoteChild(dir, rel));
    if (!listing) {
      // Only a missing root is reported to the caller; a subdirectory that vanished between
      // listings is skipped.
      if (rel.empty()) return std::nullopt;
      continue;  // removed while we listed
    }
    for (const TRemoteEntry& e : listing->Entries) {
      TRemoteTreeEntry t;
      t.RelPath = util::JoinPath(rel, e.Name, util::PathStyle::Posix);
      t.IsDir = e.IsDir();
      t.IsLink = t.IsDir && (e.Attr & kAttrReparsePoint) != 0;
      t.Size = t.IsDir ? 0 : e.Size;
      t.Stamp = e.Stamp;
      // Directory links are reported but not queued, so nothing beneath a link is listed.
      if (t.IsDir && !t.IsLink) pending.push_back(t.RelPath);
      out.push_back(std::move(t));
    }
  }
  return out;
}

void UploadFile(TKorvidClient& client, const std::string& localPath, const std::string& remotePath,
                int64_t size, TTimeStamp stamp, const TUploadProgress& progress) {
  auto file = std::make_shared<platform::TFile>(platform::TFile::Open(localPath, {}));
  int64_t left = size;
  TCallOptions options;
  // The stream hands out at most `left` bytes in total and then answers 0. This ends the upload at
  // the planned size even when the file has grown. `left` is captured by reference, so the stream
  // is only usable during this call.
  options.InStream = [file, &left](void* buf, int64_t count) -> int64_t {
    if (left <= 0) return 0;
    int64_t n = file->Read(buf, count < left ? count : left);
    left -= n;
    return n;
  };
  TJson listener = nullptr;
  bool cancelled = false;
  if (progress) {
    listener = {{"$callback", 1}};
    // `first` is shared by every copy of the callback. Its first invocation carries the target's
    // directory and is answered without reporting progress.
    auto first = std::make_shared<bool>(true);
    options.Callbacks[1] = [first, &progress,
                            &cancelled](const TJson& arg) -> std::optional<TJson> {
      if (*first) {  // the target's directory: the reply is not read
        *first = false;
        return TJson(1);
      }
      int64_t written = 0;
      // Progress arrives as a decimal string; anything else counts as 0 bytes written.
      if (arg.is_string()) written = std::stoll(arg.get<std::string>());
      if (progress(written)) return TJson(1);
      // Declining answers 3 instead of 1 and records the cancel, so it can be reported after the
      // call returns.
      cancelled = true;
      return TJson(3);
    };
  }
  TJson params = {{"Dir", ""},
                  {"Name", remotePath},
                  {"TSDate", stamp.Date},
                  {"TSTime", stamp.Time},
                  {"Size", size},
                  {"Stream", {{"$stream", true}}},
                  {"Flags", 0},
                  {"ListenerCallback", listener}};
  TCallReply reply = client.Call("PutFileEx", params, options);
  // Server failure is checked before the cancel. A call the server failed reports the server's
  // error even when progress also cancelled it.
  if (!IsTrue(reply.Result)) throw LastFailure(client, "put " + remotePath);
  if (cancelled) throw ERemoteFailure("put " + remotePath + ": cancelled", 0);
}

}  // namespace korvid::client
