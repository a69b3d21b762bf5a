// TServerExtensions: remote methods beyond TServerMethods, in namespaces of
// their own ("Process.Run", ...). The RPC layer creates one instance per
// session, at the session's first extension call, from that session's
// TServerMethods object (which outlives it), and calls its methods by the
// aliases of ServerExtensionsTable.cpp under the same authorization rule as
// TServerMethods methods: only after the challenge exchange.
//
// Error convention: a failing extension method throws; the client receives
// an error answer with the message (naming what failed and on which path),
// and the session stays usable. Rules shared with TServerMethods methods may
// also record the failure in the last-error fields, as they do for those.
// docs/extensions.md describes every method for writers of clients.
#pragma once

#include <cstdint>
#include <string>

#include "methods/ServerMethods.h"
#include "rpc/MethodTable.h"

namespace korvid {

class TServerExtensions {
 public:
  explicit TServerExtensions(TServerMethods& session) : session_(session) {}
  TServerExtensions(const TServerExtensions&) = delete;
  TServerExtensions& operator=(const TServerExtensions&) = delete;

  // The alias table of every extension method.
  static const rpc::TMethodTable<TServerExtensions>& MethodTable();

  // ---- Process.* -----------------------------------------------------------
  // Runs a program under the path rules of Run and passes its output to
  // OutputCallback as it is produced; returns its exit status (128 + N for
  // signal N). Pid receives its process id.
  int32_t Run(const std::string& Dir, const std::string& Name, const std::string& Params,
              const std::string& WorkDir, const TJson& EnvList, const std::string& Launcher,
              bool Input, TCallback* OutputCallback, int32_t& Pid);
  // Process.Run on a pseudo-terminal of `Rows` x `Cols` (1..4096): the program's
  // standard input, output and error are the terminal; its output comes as
  // "Out" only; input is always taken; an answer "Interrupt": true sends
  // SIGINT to its process group, as Ctrl-C at a terminal does.
  int32_t RunTerminal(const std::string& Dir, const std::string& Name, const std::string& Params,
                      const std::string& WorkDir, const TJson& EnvList, const std::string& Launcher,
                      int32_t Rows, int32_t Cols, TCallback* OutputCallback, int32_t& Pid);
  // The programs started through this server that still run.
  TJson List();
  // Sends a signal (name such as "TERM" or number) to a listed program.
  bool Kill(int64_t Id, const std::string& Signal);

  // ---- Env.* ---------------------------------------------------------------
  // Removes a variable from the server's environment (for every session,
  // as SetEnvEx sets one); true when it was there.
  bool Unset(const std::string& Name);

  // ---- Host.* --------------------------------------------------------------
  // The most time stamps or times one conversion call takes.
  static constexpr size_t kMaxTimeBatch = 4096;
  // [[TSDate, TSTime], ...] in the server's local time -> the UTC instants
  // as milliseconds since 1970-01-01 00:00 UTC, as the server stamps files.
  TJson ToUtc(const TJson& Stamps);
  // UTC milliseconds -> [[TSDate, TSTime], ...], as the server reports files.
  TJson FromUtc(const TJson& Times);

  // ---- GDB.* ---------------------------------------------------------------
  // Starts the configured GDB in the session directory as
  // `gdb --nw --nx --interpreter=Interpreter Args...`, a kernel that ends with
  // this session; returns its id.
  // Env: "NAME=value" entries set for it on top of the server's environment.
  int32_t GDBStart(const std::string& Interpreter, const TJson& Args, const TJson& Env,
                   int64_t& Capabilities);
  // {"Out": base64, "Err": base64, "Ended": bool}: what the front end wrote
  // since the last read, waiting at most Wait ms for the first byte.
  TJson GDBRead(int32_t Id, int32_t Wait);
  // Writes base64 input to the front end as it is.
  bool GDBWrite(int32_t Id, const std::string& In);
  // Interrupts the front end as Ctrl-C does.
  bool GDBInterrupt(int32_t Id);
  // Writes the bytes of the in stream to the front end as they arrive, until
  // the stream ends; returns how many were written.
  int64_t GDBInput(int32_t Id, TInStream* In);

  // ---- Files.* -------------------------------------------------------------
  // Directories, files (with their time stamps) and links beneath Dir, many
  // in one stream; each under the rules of its single-entry method.
  TJson PutBatch(const std::string& Dir, TInStream* Stream) {
    return session_.Files().PutBatch(Dir, Stream);
  }
  // Every entry beneath Dir in one answer; null when it is no directory.
  TJson ListTree(const std::string& Dir) { return session_.Files().ListTree(Dir); }

 private:
  TServerMethods& session_;
};

}  // namespace korvid
