// korvidctl get: one remote file to a local file, a directory, a device or
// standard output; get -r: a remote tree with its time stamps.
#include <iostream>
#include <random>

#include "client/Format.h"
#include "client/ServerClock.h"
#include "korvidctl/korvidctl_common.h"
#include "platform/Files.h"
#include "platform/Interrupt.h"
#include "platform/OpenFile.h"
#include "platform/Terminal.h"
#include "util/PathStyle.h"

namespace korvid::ctl {

namespace {
using client::TTimeStamp;

// Eight hex digits from std::random_device, e.g. ".korvidctl-0a1b2c3d"; DownloadReplacing opens
// the name with CreateNew, so a name already taken fails the open instead of overwriting the file.
std::string TempSuffix() {
  std::random_device rd;
  char buf[32];
  std::snprintf(buf, sizeof buf, ".korvidctl-%08x", rd());
  return buf;
}

// Streams the remote file into `file`; throws on any failure of either side.
int64_t Download(TKorvidClient& session, const std::string& remote, const TRemoteStat& st,
                 platform::TFile& file, TProgressLine& progress) {
  // A failed local write is kept here rather than thrown out of the stream callback, so the
  // GetFile call still runs to its end; later chunks are dropped and the error is thrown once the
  // call returns.
  std::string writeError;
  int64_t received = 0;
  client::TCallOptions options;
  options.OutStream = [&](const void* data, int64_t count) {
    if (!writeError.empty()) return;
    try {
      file.Write(data, count);
      received += count;
      progress.Add(count);
    } catch (const std::exception& e) {
      writeError = e.what();
    }
  };
  // With no remote stat, the stamp sent is the epoch day at time 0, and Size is whatever
  // RemoteFileStat left (-1 when the server gave none).
  TTimeStamp when = st.Exists ? st.Stamp : TTimeStamp{client::kUnixEpochDay, 0};
  client::TCallReply reply = session.Call("GetFile",
                                          {{"Path", remote},
                                           {"TSDate", when.Date},
                                           {"TSTime", when.Time},
                                           {"Size", st.Size},
                                           {"NeedTranslation", false}},
                                          options);
  // A null result is the server's failure. It is checked before the local write error, so when
  // both happen the server's failure is the one reported.
  if (reply.Result.is_null()) throw client::LastFailure(session, "get " + remote);
  if (!writeError.empty()) throw EFailure("get " + remote + ": " + writeError);
  // The file is closed only on success. On a throw the caller owns the handle: DownloadReplacing
  // resets it, and a write-through file closes when it goes out of scope.
  file.Close();
  return received;
}

// The bytes go to a temporary name beside `target`, renamed over it at the
// end, so that a failed or interrupted download never leaves a truncated
// file. `target` is absent or a regular file.
int64_t DownloadReplacing(TKorvidClient& session, const std::string& remote, const TRemoteStat& st,
                          const std::string& target, TProgressLine& progress) {
  const std::string temp = target + TempSuffix();
  platform::TFile file =
      platform::TFile::Open(temp, {.Write = true, .Creation = platform::KCreation::CreateNew});
  // An interrupt while the bytes arrive removes the temporary file. Both paths below clear the
  // registration with "", so nothing is removed once the rename has happened or the cleanup has
  // run.
  platform::RemoveOnInterrupt(temp);
  try {
    int64_t received = Download(session, remote, st, file, progress);
    // The remote time goes on the temporary file before the rename, so the target appears with its
    // final time and never with the download's time.
    if (st.Exists && st.MtimeNs) platform::SetFileMTimeNs(temp, *st.MtimeNs);
    platform::RenamePath(temp, target);
    platform::RemoveOnInterrupt("");
    return received;
  } catch (...) {
    platform::RemoveOnInterrupt("");
    // Assigning an empty TFile releases the open handle before the temporary file is deleted.
    file = platform::TFile();
    platform::DeleteFilePath(temp);
    throw;
  }
}

// How a download reaches an existing local name: a regular file is replaced;
// a link, device or pipe is written through; anything else is refused.
struct TLocalTarget {
  std::string Path;  // where the bytes go
  bool WriteThrough = false;
};

TLocalTarget ChooseTarget(const std::string& target) {
  // A link that leads nowhere makes Stat return nothing while IsSymLink is still true; that case
  // is refused, and a truly absent name is created by replacement.
  std::optional<platform::TFileInfo> info = platform::Stat(target);
  if (!info) {
    if (platform::IsSymLink(target)) {
      throw EFailure("get: " + target + " is a symbolic link to nothing; not replaced");
    }
    return {target, false};
  }
  if (info->Kind == platform::KFileKind::Directory) {
    throw EFailure("get: " + target + " is a directory; not replaced");
  }
  // A link (/dev/stdout, /proc/self/fd/N, one a user made) is written
  // through as cp does: what it leads to may be open elsewhere.
  return {target, info->IsLink || info->Kind == platform::KFileKind::Other};
}

// Resolves where the bytes go, checks that the remote path is a file, then downloads either by
// replacement or by writing through, and reports only in the replacement case.
int GetOne(TContext& ctx, const std::string& remote, const std::string& localArg) {
  const bool toStdout = localArg == "-";
  std::string target = localArg;
  std::optional<platform::TFileInfo> info = toStdout ? std::nullopt : platform::Stat(localArg);
  // An existing local directory gets the file under its remote base name, e.g. remote
  // "/srv/logs/a.txt" with local "out" gives "out/a.txt".
  if (info && info->Kind == platform::KFileKind::Directory) {
    const std::string base = RemoteBaseName(remote);
    // RemoteBaseName("/") is empty, and "." or ".." would name the directory itself or its parent,
    // so these cases are refused.
    if (base.empty() || base == "." || base == "..") {
      throw EUsage("get " + remote + ": the remote path names no file");
    }
    target = util::JoinPath(localArg, base, platform::NativePathStyle());
  }
  TLocalTarget where = toStdout ? TLocalTarget{"-", true} : ChooseTarget(target);
  auto session = ctx.Open();
  TRemoteStat st = RemoteFileStat(*session, remote);
  // FileExists is false for a directory. DirExists is asked only then, to turn a missing file into
  // a hint about -r.
  if (!st.Exists && IsTrue(session->Call("DirExists", {{"Directory", remote}}).Result)) {
    throw EUsage("get " + remote + ": a remote directory; 'get -r " + remote +
                 "' downloads its tree");
  }
  if (st.Exists && client::IsValidTimeStamp(st.Stamp)) {
    st.MtimeNs = client::TServerClock(*session).FileTimeOf(st.Stamp);
  }
  // The progress line is hidden when the bytes go to a terminal on standard output, where it would
  // mix with them. The expected total is 0 when the remote stat failed.
  TProgressLine progress(
      ctx.ShowProgress() && !(toStdout && platform::IsTerminal(platform::KStdStream::Out)),
      st.Exists ? st.Size : 0, 1);
  int64_t received = 0;
  if (where.WriteThrough) {
    // Written through with Truncate, not CreateNew, so the existing device, pipe or link target is
    // reused as it stands.
    platform::TFile file =
        toStdout ? platform::TFile::StandardOutput()
                 : platform::TFile::Open(where.Path, {.Write = true, .Truncate = true});
    received = Download(*session, remote, st, file, progress);
  } else {
    received = DownloadReplacing(*session, remote, st, where.Path, progress);
  }
  progress.Finish();
  // Written through (standard output, a device, a link): the bytes may be
  // on standard output, so nothing else goes there.
  if (where.WriteThrough) return kExitOk;
  if (ctx.Options.Json) {
    PrintJson({{"path", target}, {"bytes", received}});
  } else if (!ctx.Options.Quiet) {
    std::cout << "downloaded " << remote << " to " << target << " (" << client::HumanSize(received)
              << ")\n";
  }
  return kExitOk;
}

// A name from a remote listing that is safe as one local path component.
bool SafeComponent(const std::string& name) {
  // The NUL is kept by the explicit length 3; without it the literal would end before the NUL, and
  // a name holding one would pass.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

// Splits on '/' only and checks each piece, so "a//b", "a/../b", a leading '/' and a trailing '/'
// are all rejected. When the slash is npos, substr takes the rest of the string.
bool SafeRelPath(const std::string& rel) {
  size_t start = 0;
  for (;;) {
    size_t slash = rel.find('/', start);
    if (!SafeComponent(rel.substr(start, slash - start))) return false;
    if (slash == std::string::npos) return true;
    start = slash + 1;
  }
}

int GetTree(TContext& ctx, const std::string& remote, const std::string& localArg) {
  if (localArg == "-") throw EUsage("get -r cannot write a tree to standard output");
  std::string dest = localArg;
  while (dest.size() > 1 && dest.back() == '/') dest.pop_back();
  std::optional<platform::TFileInfo> info = platform::Stat(dest);
  if (info && info->Kind != platform::KFileKind::Directory) {
    throw EFailure("get -r: " + dest + " exists and is not a directory");
  }
  if (info) {
    // Like cp -r: into an existing directory under the remote name.
    const std::string base = RemoteBaseName(remote);
    // A remote base that is not one usable component, such as "" for "/", puts the tree straight
    // into dest.
    if (SafeComponent(base)) dest = util::JoinPath(dest, base, platform::NativePathStyle());
  }
  auto session = ctx.Open();
  if (RemoteFileStat(*session, remote).Exists) {
    throw EUsage("get -r " + remote + ": a remote file, not a directory; 'get " + remote +
                 "' downloads it");
  }
  auto tree = client::ListRemoteTree(*session, remote);
  // A null listing means the remote directory is absent.
  if (!tree) throw client::ERemoteFailure("get -r " + remote + ": no such remote directory", 5);

  std::vector<std::string> warnings;
  std::vector<client::TRemoteTreeEntry> files;
  std::vector<client::TRemoteTreeEntry> dirs;
  int64_t total = 0;
  for (const client::TRemoteTreeEntry& e : *tree) {
    if (!SafeRelPath(e.RelPath)) {
      warnings.push_back("skipped remote entry " + client::RemoteChild(remote, e.RelPath) +
                         ": its name cannot be a local path");
      continue;
    }
    (e.IsDir ? dirs : files).push_back(e);
    if (!e.IsDir) total += e.Size;
  }
  if (!platform::CreateDirectories(dest)) throw EFailure("get -r: cannot create directory " + dest);
  for (const client::TRemoteTreeEntry& d : dirs) {
    const std::string path = util::JoinPath(dest, d.RelPath, platform::NativePathStyle());
    // A symbolic link already standing where a directory belongs is not followed; it only adds a
    // warning.
    if (platform::IsSymLink(path) || !platform::CreateDirectories(path)) {
      warnings.push_back("cannot create directory " + path);
    }
  }
  // Every time stamp as a file time, files first, then directories.
  std::vector<client::TTimeStamp> stamps;
  // Files first, then directories, so file i has its time at mtimes[i] and directory k at
  // mtimes[files.size() + k]; with 3 files and 2 directories, directory 1 reads index 4.
  for (const auto* list : {&files, &dirs}) {
    for (const client::TRemoteTreeEntry& e : *list) stamps.push_back(e.Stamp);
  }
  const std::vector<int64_t> mtimes = client::TServerClock(*session).FileTimesOf(stamps);
  TProgressLine progress(ctx.ShowProgress(), total, static_cast<int64_t>(files.size()));
  int64_t received = 0;
  size_t fetched = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    const client::TRemoteTreeEntry& f = files[i];
    const std::string path = util::JoinPath(dest, f.RelPath, platform::NativePathStyle());
    std::optional<platform::TFileInfo> there = platform::Stat(path);
    // path always holds a '/' because it was joined under dest, so path.substr(0, slash) is its
    // parent directory.
    const size_t slash = path.find_last_of('/');
    // A file is skipped if its name is a link, a dangling link or not a regular file, or if its
    // parent is a link or was never created. The file is then never written through anything
    // outside the tree.
    if ((there && (there->IsLink || there->Kind != platform::KFileKind::File)) ||
        (!there && platform::IsSymLink(path)) || platform::IsSymLink(path.substr(0, slash)) ||
        !platform::DirectoryExists(path.substr(0, slash))) {
      warnings.push_back("skipped " + path + ": not a regular file in a directory of the tree");
      continue;
    }
    TRemoteStat st{true, f.Size, f.Stamp, std::nullopt};
    if (client::IsValidTimeStamp(f.Stamp)) st.MtimeNs = mtimes[i];
    received +=
        DownloadReplacing(*session, client::RemoteChild(remote, f.RelPath), st, path, progress);
    progress.FileDone();
    ++fetched;
  }
  // Directories last, deepest first: writing their files changed their times.
  for (size_t k = dirs.size(); k-- > 0;) {
    const std::string path = util::JoinPath(dest, dirs[k].RelPath, platform::NativePathStyle());
    if (client::IsValidTimeStamp(dirs[k].Stamp) && platform::DirectoryExists(path) &&
        !platform::IsSymLink(path)) {
      platform::SetFileMTimeNs(path, mtimes[files.size() + k]);
    }
  }
  progress.Finish();
  for (const std::string& w : warnings) std::cerr << "korvidctl get: " << w << "\n";
  if (ctx.Options.Json) {
    PrintJson(
        {{"path", dest}, {"files", fetched}, {"bytes", received}, {"skipped", warnings.size()}});
  } else if (!ctx.Options.Quiet) {
    std::cout << "downloaded " << fetched << (fetched == 1 ? " file" : " files") << " ("
              << client::HumanSize(received) << ") to " << dest << "\n";
  }
  // Any skipped entry or failed directory makes the exit status a failure, even when every other
  // file arrived.
  return warnings.empty() ? kExitOk : kExitFailure;
}

struct TGetArgs {
  bool Recursive = false;
  std::string Remote;
  std::string Local;
};
}  // namespace

// MtimeNs is left empty; callers fill it through TServerClock. A missing Size reads as -1, and a
// missing date or time reads as 0.
TRemoteStat RemoteFileStat(TKorvidClient& session, const std::string& path) {
  client::TCallReply reply = session.Call("FileExists", {{"Path", path}});
  TRemoteStat st;
  st.Exists = IsTrue(reply.Result);
  st.Size = reply.Out.value("Size", int64_t{-1});
  st.Stamp = {reply.Out.value("TSDate", 0), reply.Out.value("TSTime", 0)};
  return st;
}

// Both '/' and '\\' count as separators, and trailing ones are stripped first, e.g. "a\\b/" gives
// "b".
std::string RemoteBaseName(std::string path) {
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void AddGetCommand(CLI::App& app, TContext& ctx) {
  // The action runs after this function returns, so the parsed values live in a shared_ptr that
  // the lambda keeps alive.
  auto args = std::make_shared<TGetArgs>();
  CLI::App* get = app.add_subcommand("get", "Download a remote file, or a directory tree with -r");
  get->add_flag("-r,--recursive", args->Recursive,
                "download the remote directory's whole tree with its time stamps");
  get->add_option("REMOTE", args->Remote, "remote file (directory with -r)")->required();
  get->add_option("LOCAL", args->Local, "local file or directory, or - for standard output")
      ->required();
  get->footer(
      "Only a regular file is ever replaced, and only once the download is complete; a link, "
      "device or pipe is written through, a link to nothing is refused, a directory receives "
      "the file under its remote name. With -r an existing directory "
      "receives the tree under its remote name, as with cp -r.");
  SetAction(get, [&ctx, args] {
    return args->Recursive ? GetTree(ctx, args->Remote, args->Local)
                           : GetOne(ctx, args->Remote, args->Local);
  });
}

}  // namespace korvid::ctl
