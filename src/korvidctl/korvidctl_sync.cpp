// korvidctl sync: deploy a local directory tree to a remote directory, moving
// only what changed and removing what is gone locally.
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <thread>

#include "client/Format.h"
#include "client/Sync.h"
#include "korvidctl/korvidctl_common.h"
#include "platform/Files.h"

namespace korvid::ctl {

namespace {
using client::TPlannedUpload;
using client::TSyncPlan;

// Files at least this big report progress from inside the upload on a
// terminal; smaller ones only when done (each report costs a round trip).
constexpr int64_t kProgressInsideFile = 4 << 20;
// Parallel sessions pay off only for a good number of files.
constexpr size_t kFilesPerExtraSession = 8;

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

const char* ReasonText(client::EUploadReason reason) {
  switch (reason) {
    case client::EUploadReason::New:
      return "new";
    case client::EUploadReason::Changed:
      return "changed";
    case client::EUploadReason::ReplacesDirectory:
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

TJson PlanJson(const TSyncPlan& plan) {
  TJson uploads = TJson::array();
  for (const TPlannedUpload& u : plan.Uploads) {
    uploads.push_back(
        {{"path", u.File.RelPath}, {"size", u.File.Size}, {"reason", ReasonText(u.Reason)}});
  }
  return {{"upload", uploads},
          {"unchanged", plan.Unchanged},
          {"remove", plan.RemoveFiles},
          {"removeDirs", plan.RemoveDirs},
          {"replaceDirs", plan.ReplaceDirs}};
}

int Sync(TContext& ctx, const TSyncArgs& args) {
  std::optional<platform::TFileInfo> info = platform::Stat(args.Local);
  if (info && info->Kind != platform::EFileKind::Directory) {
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
  std::vector<client::TLocalTreeFile> localFiles =
      client::ScanLocalTree(args.Local, &warnings, {&exclude, args.CopyLinks});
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
  TSyncPlan plan = client::PlanSync(localFiles, remoteEntries);
  if (args.NoDelete) {
    if (!plan.ReplaceDirs.empty()) {
      throw EFailure("sync: " + client::RemoteChild(remote, plan.ReplaceDirs.front()) +
                     " is a directory on the server where a local file goes; --no-delete "
                     "keeps it");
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
  if (plan.Clean) {
    client::TCallOptions options;
    options.InStream =
        client::StringSource(client::BuildKeepList(remote, localFiles, excludedRemote));
    CallChecked(main, "CleanDir", {{"Dir", remote}, {"Stream", {{"$stream", true}}}},
                "sync: clean " + remote, options);
  }
  size_t jobs = std::min<size_t>(static_cast<size_t>(args.Jobs),
                                 1 + plan.Uploads.size() / kFilesPerExtraSession);
  while (sessions.size() < jobs) sessions.push_back(ctx.Open());
  UploadAll(sessions, plan.Uploads, remote, progress, ctx.ShowProgress());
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
                 "upload files that links lead to outside the local tree (else skipped)");
  sync->footer(
      "Files are compared by size and modification time; uploaded files keep their local time "
      "stamps. Empty directories are not copied. A pattern with a / inside is matched against "
      "the path below LOCAL_DIR, any other against each name; a trailing / matches "
      "directories only. Excluded remote entries are never removed.");
  SetAction(sync, [&ctx, args] { return Sync(ctx, *args); });
}

}  // namespace korvid::ctl
