// Where a session's client paths land on the server: the session scratch
// directory (the base scratch directory + the session name), the resolution
// of client paths beneath it, the extended-length form, the expansion of the
// install-directory macro, and restricted mode, which keeps writes and
// deletions inside the session.
#pragma once

#include <optional>
#include <string>

#include "methods/RemoteError.h"
#include "platform/ReplaceFile.h"

namespace korvid::methods {

// The server settings the session paths follow.
class TPathSettings {
 public:
  virtual ~TPathSettings() = default;
  // The base scratch directory every session directory lies beneath.
  virtual std::string BaseScratchDir() const = 0;
  // The directory "$(KORVID)" stands for.
  virtual std::string InstallDir() const = 0;
  // Whether writes and deletions must stay in the session directory.
  virtual bool Restricted() const = 0;
};

class TSessionPaths {
 public:
  explicit TSessionPaths(const TPathSettings& settings) : settings_(settings) {}
  TSessionPaths(const TSessionPaths&) = delete;
  TSessionPaths& operator=(const TSessionPaths&) = delete;

  // The session name becomes part of every path of the session: it must
  // make a path the file system takes as it is (raises otherwise).
  void SetName(const std::string& name);
  const std::string& Name() const { return name_; }

  // The session scratch directory, with a trailing separator, fixed and
  // created at its first use; a failure to create it is only reported on the
  // console (the following file operation reports the problem).
  std::string ScratchDir();
  // The directory for translated copies of files; stays empty on this server.
  const std::string& TranslatedDir() const { return translatedDir_; }

  // Client path texts resolved beneath the session directory; drive and
  // absolute paths are taken as they are. Raise when the file system cannot
  // take the result (a NUL, a path or name too long).
  std::string ResolvePath(const std::string& path);
  std::string ResolveDir(const std::string& dir);
  std::string ResolveFilePath(const std::string& dir, const std::string& name);
  // The form every file-system call receives (cached for the last path).
  std::string ExtendedPath(const std::string& path);

  // Restricted mode: throws ERemoteError (code 6, `format` filled with the
  // session directory) unless the operation on `path` may proceed. The path
  // must lie in the session directory both as written and as the system
  // resolves it, links along it included. CheckRestricted follows a link in
  // the last component (writing a file, cleaning a directory through it);
  // CheckRestrictedEntry does not (deleting a file or link, creating a link,
  // which act on the entry itself).
  void CheckRestricted(const std::string& path, const std::string& format);
  void CheckRestrictedEntry(const std::string& path, const std::string& format);
  // Where a write must stay in restricted mode, for the platform's confined
  // calls, which keep it there while it runs: the session directory beneath
  // the base scratch directory. Nothing when not restricted.
  std::optional<platform::TConfinement> Confinement();
  // The refusal of restricted mode (code 6) with `format` filled.
  ERemoteError Refusal(const std::string& format);

  // "$(KORVID)" replaced by the install directory, then resolved. Raises on
  // a path the file system cannot take.
  std::string ExpandPath(const std::string& path);
  // Each item of a ";" (or ":") separated list expanded and resolved, joined
  // with ";" into `expanded`; raises on a bad item, leaving the items before
  // it in `expanded`.
  void ExpandAllPaths(const std::string& paths, std::string& expanded);

 private:
  void CheckRestrictedChain(const std::string& path, const std::string& format, bool followLast);

  const TPathSettings& settings_;
  std::string name_;
  std::string scratchDir_;
  std::string translatedDir_;
  std::string lastPath_;
  std::string lastExtendedPath_;
};

}  // namespace korvid::methods
