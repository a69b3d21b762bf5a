// korvidctl sync: deploy a local directory tree to a remote directory, moving
// only what changed and removing what is gone locally.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <set>
#include <thread>

#include "client/BatchUpload.h"
#include "client/Format.h"
#include "client/Sync.h"
#include "korvidctl/korvidctl_common.h"
#include "platform/Files.h"
#include "util/TextCodec.h"

namespace korvid::ctl {

namespace {
using client::TPlannedUpload;
using client::TSyncPlan;

// Files at least this big report progress from inside the upload on a
// terminal; smaller ones only when done (each report costs a round trip).
constexpr int64_t kProgressInsideFile = 4 << 20;
// Parallel sessions pay off only for a good number of files.
constexpr size_t kFilesPerExtraSession = 8;
// With batched uploads, a further session pays off for this many bytes.
constexpr int64_t kBytesPerExtraSession = 24 << 20;
// What one more file costs a batch beside its bytes, for sharing them out.
constexpr int64_t kCostPerFile = 32 << 10;

struct TSyncArgs {
  std::string Local;
  std::string Remote;
  bool DryRun = false;
  int Jobs = 4;
  std::vector<std::string> Exclude;
  std::vector<std::string> ExcludeFrom;
  bool NoDelete = false;
  bool CopyLinks = false;
};

client::TExcludeList Excludes(const TSyncArgs& args) {
  client::TExcludeList list;
  try {
    for (const std::string& p : args.Exclude) list.Add(p);
    for (const std::string& f : args.ExcludeFrom) list.AddLines(platform::ReadWholeFile(f));
  } catch (const std::invalid_argument& e) {
    throw EUsage(e.what());
  }
  return list;
}

// Remote entries the patterns leave alone: they are neither compared nor
// removed. Returns the top-most of them (the keep list needs only those).
std::vector<std::string> SplitExcluded(std::vector<client::TRemoteTreeEntry>& remote,
                                       const client::TExcludeList& exclude) {
  std::vector<std::string> top;
  if (exclude.Empty()) return top;
  std::vector<client::TRemoteTreeEntry> kept;
  for (client::TRemoteTreeEntry& e : remote) {
    if (!exclude.ExcludesWithParents(e.RelPath, e.IsDir)) {
      kept.push_back(std::move(e));
    } else if (!exclude.ExcludesWithParents(e.RelPath.substr(0, e.RelPath.rfind('/')), true) ||
               e.RelPath.find('/') == std::string::npos) {
      top.push_back(e.RelPath);
    }
  }
  remote = std::move(kept);
  return top;
}

const char* ReasonText(client::KUploadReason reason) {
  switch (reason) {
    case client::KUploadReason::New:
      return "new";
    case client::KUploadReason::Changed:
      return "changed";
    case client::KUploadReason::ReplacesDirectory:
      return "replaces a directory";
  }
  return "";
}

std::string Seconds(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", s);
  return buf;
}

// Uploads the planned files over `sessions`, one thread per session, each
// taking the next file from a shared index. The first failure stops them all
// and is rethrown.
// A remote file or link at `path` goes; nothing there is no failure.
void RemoveIfThere(TKorvidClient& session, const std::string& path) {
  CallChecked(session, "RemoveFile", {{"Path", path}}, "sync: remove " + path);
}

// Whether every path of a keep list can travel as one line of it: the server
// splits the list at every CR and LF, and reads a list that is not UTF-8
// throughout as Windows-1252, which would change every other non-ASCII name.
bool KeepListCarries(const std::string& remote, const std::vector<client::TLocalTreeFile>& local,
                     const std::vector<std::string>& alsoKeep) {
  auto carried = [](const std::string& path) {
    return path.find_first_of("\r\n") == std::string::npos && util::IsUtf8(path);
  };
  return carried(remote) &&
         std::all_of(local.begin(), local.end(),
                     [&](const client::TLocalTreeFile& f) { return carried(f.RelPath); }) &&
         std::all_of(alsoKeep.begin(), alsoKeep.end(), carried);
}

// What is gone locally, removed path by path instead of by a clean with the
// keep list: a directory whole, unless an excluded entry lies beneath it,
// and the files outside the directories removed.
void RemoveOneByOne(TKorvidClient& session, const std::string& remote, const TSyncPlan& plan,
                    const std::vector<std::string>& excluded) {
  std::set<std::string> gone(plan.ReplaceDirs.begin(), plan.ReplaceDirs.end());
  auto goneWithADirectory = [&](const std::string& path) {
    for (size_t slash = path.find('/'); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
      if (gone.count(path.substr(0, slash))) return true;
    }
    return false;
  };
  std::vector<std::string> dirs = plan.RemoveDirs;
  std::sort(dirs.begin(), dirs.end());  // parents first
  for (const std::string& d : dirs) {
    if (goneWithADirectory(d)) continue;
    const bool keepsSome = std::any_of(excluded.begin(), excluded.end(), [&](const std::string& e) {
      return e == d ||
             (e.size() > d.size() && e.compare(0, d.size(), d) == 0 && e[d.size()] == '/');
    });
    if (keepsSome) continue;
    const std::string path = client::RemoteChild(remote, d);
    CallChecked(session, "RemoveFiles",
                {{"Dir", path}, {"IncludeSubDir", true}, {"FilterList", nullptr}},
                "sync: remove directory " + path);
    gone.insert(d);
  }
  for (const std::string& f : plan.RemoveFiles) {
    if (!goneWithADirectory(f)) RemoveIfThere(session, client::RemoteChild(remote, f));
  }
}

void UploadAll(std::vector<std::unique_ptr<TKorvidClient>>& sessions,
               const std::vector<TPlannedUpload>& uploads, const std::string& remoteDir,
               TProgressLine& progress, bool fileProgress) {
  std::atomic<size_t> next{0};
  std::atomic<bool> stop{false};
  std::mutex errorLock;
  std::exception_ptr error;
  auto worker = [&](TKorvidClient& session) {
    try {
      for (;;) {
        if (stop.load()) return;
        size_t i = next.fetch_add(1);
        if (i >= uploads.size()) return;
        const client::TLocalTreeFile& f = uploads[i].File;
        int64_t reported = 0;
        client::TUploadProgress onProgress;
        if (fileProgress && f.Size >= kProgressInsideFile) {
          onProgress = [&](int64_t written) {
            progress.Add(written - reported);
            reported = written;
            return !stop.load();
          };
        }
        client::UploadFile(session, f.LocalPath, client::RemoteChild(remoteDir, f.RelPath), f.Size,
                           f.Stamp, onProgress);
        progress.Add(f.Size - reported);
        progress.FileDone();
      }
    } catch (...) {
      stop = true;
      std::lock_guard lock(errorLock);
      if (!error) error = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  for (size_t s = 1; s < sessions.size(); ++s) threads.emplace_back(worker, std::ref(*sessions[s]));
  worker(*sessions[0]);
  for (std::thread& t : threads) t.join();
  if (error) std::rethrow_exception(error);
}

// The planned uploads shared out over `sessions` batches, largest first onto
// the least loaded one.
std::vector<std::vector<client::TBatchEntry>> ShareOut(const std::vector<TPlannedUpload>& uploads,
                                                       size_t sessions) {
  std::vector<std::vector<client::TBatchEntry>> batches(sessions);
  std::vector<int64_t> load(sessions, 0);
  for (const TPlannedUpload& u : uploads) {
    const size_t s = static_cast<size_t>(std::min_element(load.begin(), load.end()) - load.begin());
    load[s] += u.File.Size + kCostPerFile;
    batches[s].push_back({client::TBatchEntry::KKind::File,
                          u.File.RelPath,
                          u.File.LocalPath,
                          u.File.Size,
                          u.File.Stamp,
                          {}});
  }
  return batches;
}

// Sends each batch over its session, one thread per session. The first
// failure is rethrown; false when the server does not know batches.
bool SendBatches(std::vector<std::unique_ptr<TKorvidClient>>& sessions,
                 const std::vector<std::vector<client::TBatchEntry>>& batches,
                 const std::string& remoteDir, TProgressLine& progress) {
  std::atomic<bool> unknown{false};
  std::mutex errorLock;
  std::exception_ptr error;
  client::TBatchProgress report{[&](int64_t n) { progress.Add(n); }, [&] { progress.FileDone(); }};
  auto worker = [&](size_t s) {
    if (batches[s].empty()) return;
    try {
      client::UploadBatch(*sessions[s], remoteDir, batches[s], report);
    } catch (const client::ECallError& e) {
      if (client::IsUnknownMethod(e)) {
        unknown = true;
        return;
      }
      std::lock_guard lock(errorLock);
      if (!error) error = std::make_exception_ptr(EFailure(e.what()));
    } catch (...) {
      std::lock_guard lock(errorLock);
      if (!error) error = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  for (size_t s = 1; s < batches.size(); ++s) threads.emplace_back(worker, s);
  worker(0);
  for (std::thread& t : threads) t.join();
  if (error) std::rethrow_exception(error);
  return !unknown;
}

// Directories, files and then links (their targets exist by then), batched
// where the server can; one call per file and link where it cannot.
void Deploy(TContext& ctx, std::vector<std::unique_ptr<TKorvidClient>>& sessions,
            const TSyncPlan& plan, const std::string& remote, TProgressLine& progress) {
  std::vector<std::vector<client::TBatchEntry>> batches = ShareOut(plan.Uploads, sessions.size());
  std::vector<client::TBatchEntry> dirs;
  for (const std::string& d : plan.CreateDirs) {
    dirs.push_back({client::TBatchEntry::KKind::Dir, d, {}, 0, {}, {}});
  }
  batches[0].insert(batches[0].begin(), dirs.begin(), dirs.end());
  if (SendBatches(sessions, batches, remote, progress)) {
    std::vector<client::TBatchEntry> links;
    for (const client::TLocalTreeLink& l : plan.Links) {
      links.push_back({client::TBatchEntry::KKind::Link, l.RelPath, {}, 0, {}, l.Target});
    }
    if (!links.empty()) SendBatches(sessions, {links}, remote, progress);
    return;
  }
  // A server without batches: one upload per file, one call per link; it
  // has no way to make an empty directory.
  UploadAll(sessions, plan.Uploads, remote, progress, ctx.ShowProgress());
  for (const client::TLocalTreeLink& l : plan.Links) {
    const std::string link = client::RemoteChild(remote, l.RelPath);
    RemoveIfThere(*sessions[0], link);
    CallChecked(*sessions[0], "CreateSymLink",
                {{"Path", client::RemoteChild(remote, l.Target)}, {"LinkPath", link}},
                "sync: link " + link);
  }
  for (const std::string& d : plan.CreateDirs) {
    std::cerr << "korvidctl sync: the server cannot make the empty directory "
              << client::RemoteChild(remote, d) << " (it has no Files.PutBatch)\n";
  }
}

TJson PlanJson(const TSyncPlan& plan) {
  TJson uploads = TJson::array();
  for (const TPlannedUpload& u : plan.Uploads) {
    uploads.push_back(
        {{"path", u.File.RelPath}, {"size", u.File.Size}, {"reason", ReasonText(u.Reason)}});
  }
  TJson links = TJson::array();
  for (const client::TLocalTreeLink& l : plan.Links) {
    links.push_back({{"path", l.RelPath}, {"target", l.Target}});
  }
  return {{"upload", uploads},
          {"mkdir", plan.CreateDirs},
          {"link", links},
          {"unchanged", plan.Unchanged},
          {"remove", plan.RemoveFiles},
          {"removeDirs", plan.RemoveDirs},
          {"replaceDirs", plan.ReplaceDirs}};
}

int Sync(TContext& ctx, const TSyncArgs& args) {
  std::optional<platform::TFileInfo> info = platform::Stat(args.Local);
  if (info && info->Kind != platform::KFileKind::Directory) {
    throw EUsage("sync: " + args.Local +
                 " is not a directory: sync deploys a directory tree; 'put' copies a file");
  }
  if (!info) throw EFailure("sync: no such local directory: " + args.Local);
  std::string remote = args.Remote;
  while (remote.size() > 1 && (remote.back() == '/' || remote.back() == '\\')) remote.pop_back();
  if (remote.empty() || remote == "/" || remote == "\\") {
    throw EUsage("REMOTE_DIR must name a directory below the root");
  }
  if (args.Jobs < 1) throw EUsage("--jobs must be at least 1");

  const client::TExcludeList exclude = Excludes(args);
  std::vector<std::string> warnings;
  std::vector<std::string> localDirs;
  std::vector<client::TLocalTreeLink> localLinks;
  // Links inside the tree are deployed as links unless -L follows them.
  std::vector<client::TLocalTreeFile> localFiles = client::ScanLocalTree(
      args.Local, &warnings,
      {&exclude, args.CopyLinks, &localDirs, args.CopyLinks ? nullptr : &localLinks});
  for (const std::string& w : warnings) std::cerr << "korvidctl sync: " << w << "\n";

  std::vector<std::unique_ptr<TKorvidClient>> sessions;
  sessions.push_back(ctx.Open());
  TKorvidClient& main = *sessions[0];
  client::TServerClock clock(main);
  client::StampForServer(localFiles, clock);
  auto remoteTree = client::ListRemoteTree(main, remote);
  std::vector<client::TRemoteTreeEntry> remoteEntries =
      remoteTree ? std::move(*remoteTree) : std::vector<client::TRemoteTreeEntry>{};
  const std::vector<std::string> excludedRemote = SplitExcluded(remoteEntries, exclude);
  TSyncPlan plan = client::PlanSync(localFiles, remoteEntries, localDirs, localLinks);
  if (args.NoDelete) {
    if (!plan.ReplaceDirs.empty()) {
      throw EFailure("sync: " + client::RemoteChild(remote, plan.ReplaceDirs.front()) +
                     " is a directory on the server where a local file goes; --no-delete "
                     "keeps it");
    }
    if (!plan.RemoveLinks.empty()) {
      throw EFailure("sync: " + client::RemoteChild(remote, plan.RemoveLinks.front()) +
                     " is a link to a directory on the server where a local entry goes; "
                     "--no-delete keeps it");
    }
    plan.RemoveFiles.clear();
    plan.RemoveDirs.clear();
    plan.RemoveBytes = 0;
    plan.Clean = false;
  }

  if (args.DryRun) {
    if (ctx.Options.Json) {
      TJson out = PlanJson(plan);
      out["dryRun"] = true;
      PrintJson(out);
      return kExitOk;
    }
    for (const TPlannedUpload& u : plan.Uploads) {
      std::cout << "upload  " << u.File.RelPath << " (" << ReasonText(u.Reason) << ", "
                << client::HumanSize(u.File.Size) << ")\n";
    }
    for (const std::string& d : plan.CreateDirs) std::cout << "mkdir   " << d << "/\n";
    for (const client::TLocalTreeLink& l : plan.Links) {
      std::cout << "link    " << l.RelPath << " -> " << l.Target << "\n";
    }
    for (const std::string& f : plan.RemoveFiles) std::cout << "remove  " << f << "\n";
    for (const std::string& d : plan.RemoveDirs) std::cout << "remove  " << d << "/\n";
    std::cout << "would upload " << plan.Uploads.size() << " files ("
              << client::HumanSize(plan.UploadBytes) << "), skip " << plan.Unchanged.size()
              << " unchanged, remove " << plan.RemoveFiles.size() << " files\n";
    return kExitOk;
  }

  TProgressLine progress(ctx.ShowProgress(), plan.UploadBytes,
                         static_cast<int64_t>(plan.Uploads.size()));
  // A remote directory where a local file goes must go first; everything
  // else that is gone locally is cleaned with the local file list.
  for (const std::string& d : plan.ReplaceDirs) {
    const std::string path = client::RemoteChild(remote, d);
    CallChecked(main, "RemoveFiles",
                {{"Dir", path}, {"IncludeSubDir", true}, {"FilterList", nullptr}},
                "sync: remove directory " + path);
  }
  for (const std::string& l : plan.RemoveLinks) RemoveIfThere(main, client::RemoteChild(remote, l));
  std::vector<std::string> alsoKeep = excludedRemote;
  for (const client::TLocalTreeLink& l : plan.Links) alsoKeep.push_back(l.RelPath);
  if (plan.Clean && !KeepListCarries(remote, localFiles, alsoKeep)) {
    // A name with a line break, or not in UTF-8, would not be kept.
    RemoveOneByOne(main, remote, plan, excludedRemote);
    plan.Clean = false;
  }
  if (plan.Clean) {
    client::TCallOptions options;
    options.InStream = client::StringSource(client::BuildKeepList(remote, localFiles, alsoKeep));
    CallChecked(main, "CleanDir", {{"Dir", remote}, {"Stream", {{"$stream", true}}}},
                "sync: clean " + remote, options);
  }
  size_t jobs = std::min<size_t>(
      {static_cast<size_t>(args.Jobs), 1 + plan.Uploads.size() / kFilesPerExtraSession,
       1 + static_cast<size_t>(plan.UploadBytes / kBytesPerExtraSession)});
  while (sessions.size() < jobs) sessions.push_back(ctx.Open());
  Deploy(ctx, sessions, plan, remote, progress);
  progress.Finish();

  const double seconds = progress.Seconds();
  if (ctx.Options.Json) {
    PrintJson({{"uploaded", plan.Uploads.size()},
               {"uploadedBytes", plan.UploadBytes},
               {"unchanged", plan.Unchanged.size()},
               {"unchangedBytes", plan.UnchangedBytes},
               {"removed", plan.RemoveFiles.size()},
               {"removedBytes", plan.RemoveBytes},
               {"removedDirs", plan.RemoveDirs.size() + plan.ReplaceDirs.size()},
               {"createdDirs", plan.CreateDirs.size()},
               {"links", plan.Links.size()},
               {"sessions", sessions.size()},
               {"seconds", seconds}});
  } else if (!ctx.Options.Quiet) {
    std::cout << "uploaded " << plan.Uploads.size() << " files ("
              << client::HumanSize(plan.UploadBytes) << "), skipped " << plan.Unchanged.size()
              << " unchanged (" << client::HumanSize(plan.UnchangedBytes) << "), removed "
              << plan.RemoveFiles.size() << " files (" << client::HumanSize(plan.RemoveBytes)
              << ") in " << Seconds(seconds) << " s\n";
  }
  return kExitOk;
}
}  // namespace

void AddSyncCommand(CLI::App& app, TContext& ctx) {
  auto args = std::make_shared<TSyncArgs>();
  CLI::App* sync = app.add_subcommand(
      "sync", "Deploy a local directory: upload what changed, remove what is gone locally");
  sync->add_option("LOCAL_DIR", args->Local, "local directory")->required();
  sync->add_option("REMOTE_DIR", args->Remote, "remote directory that mirrors it")->required();
  sync->add_flag("-n,--dry-run", args->DryRun, "print the plan and change nothing");
  sync->add_option("-j,--jobs", args->Jobs, "parallel sessions for many files")
      ->capture_default_str();
  sync->add_option("--exclude", args->Exclude,
                   "leave out paths matching PATTERN on both sides (repeatable): *.o, build/, "
                   "/docs/draft.txt")
      ->allow_extra_args(false);
  sync->add_option("--exclude-from", args->ExcludeFrom,
                   "file with one exclude pattern per line (# comments)")
      ->allow_extra_args(false)
      ->check(CLI::ExistingFile);
  sync->add_flag("--no-delete", args->NoDelete, "remove nothing on the server");
  sync->add_flag("-L,--copy-links", args->CopyLinks,
                 "follow links: upload the files they lead to, outside the local tree too (else "
                 "links inside the tree are made as links and those leading out are skipped)");
  sync->footer(
      "Files are compared by size and modification time; uploaded files keep their local time "
      "stamps. Directories are made, empty ones too; a link inside LOCAL_DIR is made as a link to "
      "the same entry on the server unless -L follows it. A pattern with a / inside is matched "
      "against "
      "the path below LOCAL_DIR, any other against each name; a trailing / matches "
      "directories only. Excluded remote entries are never removed.");
  SetAction(sync, [&ctx, args] { return Sync(ctx, *args); });
}

}  // namespace korvid::ctl
