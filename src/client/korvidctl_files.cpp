// korvidctl put, get, ls, rm, clean: files on the server.
#include <cstring>
#include <iostream>
#include <random>

#include "client/Format.h"
#include "client/Sync.h"
#include "client/korvidctl_common.h"
#include "platform/Files.h"
#include "platform/LocalFiles.h"

namespace korvid::ctl {

namespace {
namespace local = platform::local;
using client::ERemoteFailure;
using client::TTimeStamp;

// Trailing slashes go but a lone "/" stays, so "dir/" gives "dir" and "/" gives "/", which Put
// treats as no name.
std::string BaseName(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Treats both '/' and '\\' as separators and drops trailing ones, e.g. "a\\b\\" gives "b".
std::string RemoteBaseName(std::string path) {
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ---- put ----

struct TPutItem {
  std::string LocalPath;
  std::string RemotePath;
  int64_t Size;
  TTimeStamp Stamp;
};

int Put(TContext& ctx, std::vector<std::string> args) {
  std::string remoteDir;
  // With a single argument it is the source and remoteDir stays empty; with more, the last one is
  // taken off as the remote directory.
  if (args.size() > 1) {
    remoteDir = args.back();
    args.pop_back();
  }
  std::vector<TPutItem> items;
  std::vector<std::string> warnings;
  int64_t total = 0;
  for (const std::string& arg : args) {
    std::optional<local::TFileInfo> info = local::Stat(arg);
    // Every argument is checked and scanned before the session opens, so a missing one fails
    // before anything is uploaded.
    if (!info) throw EFailure("put: no such local file or directory: " + arg);
    std::string base = BaseName(arg);
    // ".", ".." and "/" name no directory to recreate, so their content goes straight into
    // remoteDir instead of a subdirectory.
    if (base == "." || base == ".." || base == "/") base.clear();
    if (info->Kind == local::EEntryKind::File) {
      items.push_back({arg, client::RemoteChild(remoteDir, base), info->Size,
                       client::TimeStampFromFileTime(info->MtimeNs)});
    } else if (info->Kind == local::EEntryKind::Directory) {
      // Directory content lands beneath remoteDir/base, as with cp -r; the stamps stay in this
      // machine's local time, since StampForServer is not applied here. Warnings of all scans are
      // printed together before the uploads.
      for (client::TLocalTreeFile& f : client::ScanLocalTree(arg, &warnings)) {
        items.push_back({f.LocalPath,
                         client::RemoteChild(client::RemoteChild(remoteDir, base), f.RelPath),
                         f.Size, f.Stamp});
      }
    } else {
      throw EFailure("put: not a regular file or directory: " + arg);
    }
  }
  for (const std::string& w : warnings) std::cerr << "korvidctl put: " << w << "\n";
  for (const TPutItem& item : items) total += item.Size;

  auto session = ctx.Open();
  TProgressLine progress(ctx.ShowProgress(), total, static_cast<int64_t>(items.size()));
  for (const TPutItem& item : items) {
    client::TUploadProgress onProgress;
    // `reported` is how much of this file the callback already counted, so each call adds only the
    // delta; after the upload the rest up to item.Size is added, which keeps the total right also
    // when no callback ran.
    int64_t reported = 0;
    if (ctx.ShowProgress()) {
      onProgress = [&](int64_t written) {
        progress.Add(written - reported);
        reported = written;
        return true;
      };
    }
    client::UploadFile(*session, item.LocalPath, item.RemotePath, item.Size, item.Stamp,
                       onProgress);
    progress.Add(item.Size - reported);
    progress.FileDone();
  }
  progress.Finish();
  if (ctx.Options.Json) {
    PrintJson({{"files", items.size()}, {"bytes", total}, {"seconds", progress.Seconds()}});
  } else if (!ctx.Options.Quiet) {
    char secs[32];
    std::snprintf(secs, sizeof secs, "%.2f", progress.Seconds());
    std::cout << "uploaded " << items.size() << (items.size() == 1 ? " file" : " files") << " ("
              << client::HumanSize(total) << ") in " << secs << " s\n";
  }
  return kExitOk;
}

// ---- get ----

struct TRemoteStat {
  bool Exists = false;
  int64_t Size = -1;
  TTimeStamp Stamp;
};

TRemoteStat RemoteFileStat(TKorvidClient& session, const std::string& path) {
  client::TCallReply reply = session.Call("FileExists", {{"Path", path}});
  TRemoteStat st;
  st.Exists = IsTrue(reply.Result);
  st.Size = reply.Out.value("Size", int64_t{-1});
  st.Stamp = {reply.Out.value("TSDate", 0), reply.Out.value("TSTime", 0)};
  return st;
}

std::string TempSuffix() {
  // Eight hex digits of one random 32-bit value, appended to the target name.
  std::random_device rd;
  char buf[32];
  std::snprintf(buf, sizeof buf, ".korvidctl-%08x", rd());
  return buf;
}

int Get(TContext& ctx, const std::string& remote, const std::string& localArg) {
  std::string target = localArg;
  std::optional<local::TFileInfo> info = local::Stat(localArg);
  // An existing local directory receives the file under the remote base name, e.g. remote
  // "a\\b.txt" into "out" writes "out/b.txt"; any other local argument is the target file itself.
  if (info && info->Kind == local::EEntryKind::Directory) {
    target = localArg + (localArg.back() == '/' ? "" : "/") + RemoteBaseName(remote);
  }
  auto session = ctx.Open();
  // When the remote file is unknown, Size stays -1 and the progress line gets a total of 0.
  TRemoteStat st = RemoteFileStat(*session, remote);

  // The bytes go to a temporary name beside the target, renamed at the end,
  // so that a failed download never leaves a truncated target.
  const std::string temp = target + TempSuffix();
  local::TFile file = local::TFile::CreateNew(temp);
  TProgressLine progress(ctx.ShowProgress(), st.Exists ? st.Size : 0, 1);
  std::string writeError;
  int64_t received = 0;
  client::TCallOptions options;
  // The callback never throws: a local write error is kept in writeError, later chunks are
  // dropped, and the error is raised only after Call returns.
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
  // Without a remote stat the request carries the 1970-01-01 00:00 pair and Size -1.
  TTimeStamp when = st.Exists ? st.Stamp : TTimeStamp{client::kUnixEpochDay, 0};
  client::TCallReply reply;
  try {
    reply = session->Call("GetFile",
                          {{"Path", remote},
                           {"TSDate", when.Date},
                           {"TSTime", when.Time},
                           {"Size", st.Size},
                           {"NeedTranslation", false}},
                          options);
    // A null Result is turned into the session's last failure first; a local write error is
    // checked only after that.
    if (reply.Result.is_null()) throw client::LastFailure(*session, "get " + remote);
    if (!writeError.empty()) throw EFailure("get " + remote + ": " + writeError);
    file.Close();
    // The modification time is set from the remote stamp before the rename, and only for a valid
    // pair; otherwise the file keeps the time it was written.
    if (st.Exists && client::IsValidTimeStamp(st.Stamp)) {
      local::SetMtime(temp, client::FileTimeFromTimeStamp(st.Stamp));
    }
    local::Rename(temp, target);
  } catch (...) {
    progress.Finish();
    // The handle is released by assigning an empty TFile before the temporary file is removed,
    // then the exception goes on unchanged.
    file = local::TFile();
    local::Remove(temp);
    throw;
  }
  progress.Finish();
  if (ctx.Options.Json) {
    PrintJson({{"path", target}, {"bytes", received}});
  } else if (!ctx.Options.Quiet) {
    std::cout << "downloaded " << remote << " to " << target << " (" << client::HumanSize(received)
              << ")\n";
  }
  return kExitOk;
}

// ---- ls ----

struct TLsArgs {
  bool Long = false;
  bool All = false;
  std::string Mask;
  std::string Dir;
};

int Ls(TContext& ctx, const TLsArgs& args) {
  auto session = ctx.Open();
  // Without -a the hidden bit is cleared from the requested attribute mask.
  const int32_t attr = args.All ? client::kAttrAll : client::kAttrAll & ~client::kAttrHidden;
  std::optional<client::TRemoteListing> listing =
      client::ListRemoteDir(*session, args.Dir, attr, args.Mask);
  if (!listing) throw client::LastFailure(*session, "ls " + (args.Dir.empty() ? "." : args.Dir));
  if (ctx.Options.Json) {
    TJson entries = TJson::array();
    for (const client::TRemoteEntry& e : listing->Entries) {
      entries.push_back({{"name", e.Name},
                         {"dir", e.IsDir()},
                         {"attr", e.Attr},
                         {"size", e.Size},
                         {"date", e.Stamp.Date},
                         {"time", e.Stamp.Time},
                         {"modified", client::FormatTimeStamp(e.Stamp, true)}});
    }
    PrintJson({{"dir", listing->Dir}, {"entries", entries}});
    return kExitOk;
  }
  for (const client::TRemoteEntry& e : listing->Entries) {
    const std::string name = e.Name + (e.IsDir() ? "/" : "");
    if (!args.Long) {
      std::cout << name << "\n";
      continue;
    }
    char size[16];
    // Directories show "-" instead of a size, right-aligned in six columns; the second column
    // prints 'r' when bit 1 of Attr is set and 'w' otherwise.
    std::snprintf(size, sizeof size, "%6s", e.IsDir() ? "-" : client::HumanSize(e.Size).c_str());
    std::cout << (e.IsDir() ? 'd' : '-') << ((e.Attr & 1) ? 'r' : 'w') << " " << size << "  "
              << client::FormatTimeStamp(e.Stamp) << "  " << name << "\n";
  }
  return kExitOk;
}

// ---- rm ----

struct TRmArgs {
  bool Recursive = false;
  std::string Mask;
  std::string Path;
};

bool RemoteDirExists(TKorvidClient& session, const std::string& dir) {
  return IsTrue(session.Call("DirExists", {{"Directory", dir}}).Result);
}

int Rm(TContext& ctx, const TRmArgs& args) {
  // A mask is accepted only for the recursive form.
  if (!args.Recursive && !args.Mask.empty()) throw EUsage("--mask needs -r");
  auto session = ctx.Open();
  if (!args.Recursive) {
    // A missing file gives exit code 4 unless a directory sits at the path, which gets a hint
    // toward -r instead.
    if (!RemoteFileStat(*session, args.Path).Exists) {
      if (!args.Path.empty() && RemoteDirExists(*session, args.Path)) {
        throw EFailure("rm " + args.Path + ": is a directory (use rm -r)");
      }
      throw ERemoteFailure("rm " + args.Path + ": no such remote file", 4);
    }
    CallChecked(*session, "RemoveFile", {{"Path", args.Path}}, "rm " + args.Path);
    // The server answers true also when the system refused the deletion.
    if (RemoteFileStat(*session, args.Path).Exists) {
      throw EFailure("rm " + args.Path + ": the file could not be deleted");
    }
    return kExitOk;
  }
  if (args.Path.empty()) throw EUsage("rm -r needs a directory");
  if (!RemoteDirExists(*session, args.Path)) {
    // A missing directory gets code 5, apart from the missing-file code 4 above.
    throw ERemoteFailure("rm -r " + args.Path + ": no such remote directory", 5);
  }
  // No mask sends a null FilterList; a mask is sent as a one-element array.
  TJson filter = args.Mask.empty() ? TJson(nullptr) : TJson::array({args.Mask});
  CallChecked(*session, "RemoveFiles",
              {{"Dir", args.Path}, {"IncludeSubDir", true}, {"FilterList", filter}},
              "rm -r " + args.Path);
  // With a mask the directory is expected to stay, so the leftover check runs only without one.
  if (args.Mask.empty() && RemoteDirExists(*session, args.Path)) {
    throw EFailure("rm -r " + args.Path + ": some entries could not be removed");
  }
  return kExitOk;
}

// ---- clean ----

int Clean(TContext& ctx, const std::string& dir, const std::string& keepFrom) {
  // The keep file is read whole before the session opens; its bytes travel as the call's input
  // stream, while the Stream parameter carries {"$stream": true}.
  std::string keep = platform::ReadWholeFile(keepFrom);
  auto session = ctx.Open();
  client::TCallOptions options;
  options.InStream = client::StringSource(std::move(keep));
  CallChecked(*session, "CleanDir", {{"Dir", dir}, {"Stream", {{"$stream", true}}}}, "clean " + dir,
              options);
  return kExitOk;
}
}  // namespace

void AddFileCommands(CLI::App& app, TContext& ctx) {
  // The argument holders are shared_ptrs captured by the actions, so they outlive this function
  // while CLI11 parses into them; ctx is captured by reference and must outlive app.
  auto putArgs = std::make_shared<std::vector<std::string>>();
  CLI::App* put =
      app.add_subcommand("put", "Upload files and directory trees, keeping their time stamps");
  put->add_option("LOCAL... [REMOTE_DIR]", *putArgs,
                  "local files or directories, then the remote directory (default: the session "
                  "scratch directory)")
      ->required();
  put->footer(
      "With one argument it is uploaded into the session scratch directory; with more, "
      "the last one names the remote directory. A directory arrives with its name, as "
      "with cp -r.");
  SetAction(put, [&ctx, putArgs] { return Put(ctx, *putArgs); });

  auto getArgs = std::make_shared<std::pair<std::string, std::string>>();
  CLI::App* get = app.add_subcommand("get", "Download one remote file");
  get->add_option("REMOTE", getArgs->first, "remote file")->required();
  get->add_option("LOCAL", getArgs->second, "local file or directory")->required();
  SetAction(get, [&ctx, getArgs] { return Get(ctx, getArgs->first, getArgs->second); });

  auto lsArgs = std::make_shared<TLsArgs>();
  CLI::App* ls = app.add_subcommand("ls", "List a remote directory");
  ls->add_flag("-l,--long", lsArgs->Long, "sizes and modification times");
  ls->add_flag("-a,--all", lsArgs->All, "include hidden entries (names starting with a dot)");
  ls->add_option("--mask", lsArgs->Mask, "only files matching this mask, e.g. *.so");
  ls->add_option("DIR", lsArgs->Dir, "remote directory (default: the session scratch directory)");
  SetAction(ls, [&ctx, lsArgs] { return Ls(ctx, *lsArgs); });

  auto rmArgs = std::make_shared<TRmArgs>();
  CLI::App* rm = app.add_subcommand("rm", "Remove a remote file, or a directory tree with -r");
  rm->add_flag("-r,--recursive", rmArgs->Recursive, "remove the directory's files recursively");
  rm->add_option("--mask", rmArgs->Mask, "with -r: only files matching this mask");
  rm->add_option("PATH", rmArgs->Path, "remote file or directory")->required();
  SetAction(rm, [&ctx, rmArgs] { return Rm(ctx, *rmArgs); });

  auto cleanArgs = std::make_shared<std::pair<std::string, std::string>>();
  CLI::App* clean = app.add_subcommand(
      "clean", "Remove everything beneath a remote directory except the files listed");
  clean->add_option("DIR", cleanArgs->first, "remote directory")->required();
  // CLI::ExistingFile makes CLI11 refuse a missing keep file before Clean runs.
  clean->add_option("--keep-from", cleanArgs->second, "file with one remote path to keep per line")
      ->required()
      ->check(CLI::ExistingFile);
  SetAction(clean, [&ctx, cleanArgs] { return Clean(ctx, cleanArgs->first, cleanArgs->second); });
}

}  // namespace korvid::ctl
