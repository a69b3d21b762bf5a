// korvidctl put, get, ls, rm, clean: files on the server.
#include <cstring>
#include <iostream>

#include "client/Clean.h"
#include "client/Format.h"
#include "client/Sync.h"
#include "korvidctl/korvidctl_common.h"
#include "platform/Files.h"

namespace korvid::ctl {

namespace {
using client::ERemoteFailure;
using client::TTimeStamp;

// Trailing slashes are stripped, though a lone "/" is kept, so "dir/" gives "dir"; backslashes do
// not separate here.
std::string BaseName(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A false or non-boolean reply counts as no directory.
bool RemoteDirExists(TKorvidClient& session, const std::string& dir) {
  return IsTrue(session.Call("DirExists", {{"Directory", dir}}).Result);
}

bool EndsWithSeparator(const std::string& path) {
  return !path.empty() && (path.back() == '/' || path.back() == '\\');
}

// ---- put ----

struct TPutItem {
  std::string LocalPath;
  std::string RemotePath;
  int64_t Size;
  int64_t MtimeNs;  // ns since 1970 UTC
};

int Put(TContext& ctx, std::vector<std::string> args) {
  std::string remoteDir;
  // With two or more arguments the last one is the remote destination; a single argument leaves
  // remoteDir empty, the default directory.
  if (args.size() > 1) {
    remoteDir = args.back();
    args.pop_back();
  }
  std::vector<TPutItem> items;
  std::vector<std::string> warnings;
  int64_t total = 0;
  for (const std::string& arg : args) {
    std::optional<platform::TFileInfo> info = platform::Stat(arg);
    if (!info) throw EFailure("put: no such local file or directory: " + arg);
    std::string base = BaseName(arg);
    // A base of ".", ".." or "/" is not used as a remote name; it is passed on empty.
    if (base == "." || base == ".." || base == "/") base.clear();
    if (info->Kind == platform::KFileKind::File) {
      items.push_back({arg, client::RemoteChild(remoteDir, base), info->Size, info->MTimeNs()});
    } else if (info->Kind == platform::KFileKind::Directory) {
      // The scan reports unreadable entries as warnings instead of failing; they are printed after
      // all arguments are scanned.
      for (client::TLocalTreeFile& f : client::ScanLocalTree(arg, &warnings)) {
        items.push_back({f.LocalPath,
                         client::RemoteChild(client::RemoteChild(remoteDir, base), f.RelPath),
                         f.Size, f.MtimeNs});
      }
    } else {
      throw EFailure("put: not a regular file or directory: " + arg);
    }
  }
  for (const std::string& w : warnings) std::cerr << "korvidctl put: " << w << "\n";
  for (const TPutItem& item : items) total += item.Size;

  // The session opens only after every local path is checked, so a bad argument fails without a
  // connection.
  auto session = ctx.Open();
  // As with cp: one file and a remote name that is no existing directory
  // (and does not end with a separator) is stored under that name.
  if (args.size() == 1 && items.size() == 1 && items[0].LocalPath == args[0] &&
      !remoteDir.empty() && !EndsWithSeparator(remoteDir) &&
      !RemoteDirExists(*session, remoteDir)) {
    // The comparison with args[0] in the test leaves out a directory that holds a single file.
    items[0].RemotePath = remoteDir;
  }
  TProgressLine progress(ctx.ShowProgress(), total, static_cast<int64_t>(items.size()));
  std::vector<int64_t> mtimes;
  for (const TPutItem& item : items) mtimes.push_back(item.MtimeNs);
  client::TServerClock clock(*session);
  // One stamp per modification time, indexed like items, so stamps[i] belongs to items[i].
  const std::vector<TTimeStamp> stamps = clock.StampsOf(mtimes);
  for (size_t i = 0; i < items.size(); ++i) {
    const TPutItem& item = items[i];
    client::TUploadProgress onProgress;
    // reported holds what this file has already added, so each callback adds only the difference:
    // written 300 then 700 adds 300, then 400.
    int64_t reported = 0;
    if (ctx.ShowProgress()) {
      onProgress = [&](int64_t written) {
        progress.Add(written - reported);
        reported = written;
        return true;
      };
    }
    client::UploadFile(*session, item.LocalPath, item.RemotePath, item.Size, stamps[i], onProgress);
    // Adds what the callbacks did not report (the whole size when progress is off), so the counted
    // bytes end at the exact total.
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

// ---- ls ----

struct TLsArgs {
  bool Long = false;
  bool All = false;
  std::string Mask;
  std::string Dir;
};

int Ls(TContext& ctx, const TLsArgs& args) {
  auto session = ctx.Open();
  // Without -a the hidden attribute bit is masked out of the attributes requested.
  const int32_t attr = args.All ? client::kAttrAll : client::kAttrAll & ~client::kAttrHidden;
  std::optional<client::TRemoteListing> listing =
      client::ListRemoteDir(*session, args.Dir, attr, args.Mask);
  // A missing listing becomes the session's last failure, naming "." for the default directory.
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
    // Sizes are right-aligned in six columns; directories show "-".
    std::snprintf(size, sizeof size, "%6s", e.IsDir() ? "-" : client::HumanSize(e.Size).c_str());
    // An attribute with bit 0x1 set prints 'r', otherwise 'w'.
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

int Rm(TContext& ctx, const TRmArgs& args) {
  // --mask only filters a recursive removal; without -r it is a usage error.
  if (!args.Recursive && !args.Mask.empty()) throw EUsage("--mask needs -r");
  auto session = ctx.Open();
  if (!args.Recursive) {
    // A missing file is told apart from a directory before deleting, so that a directory gets the
    // rm -r hint rather than the remote failure with code 4.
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
  // rm -r refuses an empty path.
  if (args.Path.empty()) throw EUsage("rm -r needs a directory");
  if (!RemoteDirExists(*session, args.Path)) {
    throw ERemoteFailure("rm -r " + args.Path + ": no such remote directory", 5);
  }
  // Without a mask the filter list is sent as null; a mask goes as a one-element array.
  TJson filter = args.Mask.empty() ? TJson(nullptr) : TJson::array({args.Mask});
  CallChecked(*session, "RemoveFiles",
              {{"Dir", args.Path}, {"IncludeSubDir", true}, {"FilterList", filter}},
              "rm -r " + args.Path);
  // The check is made only without a mask, since a masked removal leaves the directory and its
  // other entries in place.
  if (args.Mask.empty() && RemoteDirExists(*session, args.Path)) {
    throw EFailure("rm -r " + args.Path + ": some entries could not be removed");
  }
  return kExitOk;
}

// ---- clean ----

struct TCleanArgs {
  std::string Dir;
  std::string KeepFrom;
  bool DryRun = false;
};

int Clean(TContext& ctx, const TCleanArgs& args) {
  // The keep list is read before connecting; the same text is later streamed to the server.
  const std::string keepText = platform::ReadWholeFile(args.KeepFrom);
  auto session = ctx.Open();
  const std::string shown = args.Dir.empty() ? "." : args.Dir;
  auto tree = client::ListRemoteTree(*session, args.Dir);
  client::TCleanPlan plan =
      client::PlanClean(args.Dir, client::ParseKeepList(keepText),
                        tree ? *tree : std::vector<client::TRemoteTreeEntry>{});
  for (const std::string& k : plan.Unmatched) {
    std::cerr << "korvidctl clean: " << args.KeepFrom << ": keeps nothing beneath " << shown << ": "
              << k << "\n";
  }
  std::vector<std::string> removed;
  // A dry run prints the plan made here, and the server is not asked to remove anything.
  if (args.DryRun || !tree) {
    removed = plan.Remove;
  } else {
    // The server tells each removal: [false, directory, name] for a file,
    // [false, directory, ""] for a directory.
    const std::string root = client::ListRemoteDir(*session, args.Dir)->Dir;
    client::TCallOptions options;
    // The keep list is sent as the call's input stream, so the server works from the same list as
    // the local plan.
    options.InStream = client::StringSource(keepText);
    // Callback 1 matches the "$callback": 1 marker in the params; every call is answered with 1.
    options.Callbacks[1] = [&](const TJson& arg) -> std::optional<TJson> {
      // Arguments of any other shape are answered but not recorded.
      if (arg.is_array() && arg.size() == 3 && arg[1].is_string() && arg[2].is_string()) {
        removed.push_back(
            client::CleanedPath(root, arg[1].get<std::string>(), arg[2].get<std::string>()));
      }
      return TJson(1);
    };
    CallChecked(*session, "CleanDirEx",
                {{"Dir", args.Dir},
                 {"Stream", {{"$stream", true}}},
                 {"ListenerCallback", {{"$callback", 1}}}},
                "clean " + shown, options);
  }
  if (ctx.Options.Json) {
    PrintJson({{"dryRun", args.DryRun}, {"removed", removed}, {"unmatched", plan.Unmatched}});
  } else if (!ctx.Options.Quiet) {
    const char* verb = args.DryRun ? "would remove " : "removed ";
    for (const std::string& r : removed) std::cout << verb << r << "\n";
    // The count line follows the entries, and in a dry run it says "would remove".
    std::cout << (args.DryRun ? "would remove " : "removed ") << removed.size()
              << (removed.size() == 1 ? " entry" : " entries") << " beneath " << shown << "\n";
  }
  return kExitOk;
}
}  // namespace

void AddPutCommand(CLI::App& app, TContext& ctx) {
  auto putArgs = std::make_shared<std::vector<std::string>>();
  CLI::App* put =
      app.add_subcommand("put", "Upload files and directory trees, keeping their time stamps");
  put->add_option("LOCAL... [REMOTE]", *putArgs,
                  "local files or directories, then the remote directory or new name (default: "
                  "the session scratch directory)")
      ->required();
  put->footer(
      "With one argument it is uploaded into the session scratch directory; with more, "
      "the last one names the remote directory. As with cp, FILE NEWNAME stores the file "
      "under the new name unless NEWNAME is an existing remote directory or ends with /. "
      "A directory arrives with its name, as with cp -r.");
  SetAction(put, [&ctx, putArgs] { return Put(ctx, *putArgs); });
}

void AddFileCommands(CLI::App& app, TContext& ctx) {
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

  auto cleanArgs = std::make_shared<TCleanArgs>();
  CLI::App* clean = app.add_subcommand(
      "clean", "Remove everything beneath a remote directory except the files listed");
  clean->add_option("DIR", cleanArgs->Dir, "remote directory")->required();
  clean
      ->add_option("--keep-from", cleanArgs->KeepFrom, "file with one remote path to keep per line")
      ->required()
      ->check(CLI::ExistingFile);
  clean->add_flag("-n,--dry-run", cleanArgs->DryRun, "print what would be removed, remove nothing");
  clean->footer(
      "Prints each entry removed. A keep line is DIR/PATH or PATH beneath DIR; a kept directory "
      "keeps its whole content; a line that matches nothing is reported. When nothing is kept "
      "DIR itself goes too.");
  SetAction(clean, [&ctx, cleanArgs] { return Clean(ctx, *cleanArgs); });
}

}  // namespace korvid::ctl
