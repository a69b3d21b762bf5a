/*
 * Answers the child-side queries of ChildSelf.h on POSIX: /proc for open descriptors and the
 * session, fork for the sleeping child, getppid for the parent check, and a SIGTERM handler for
 * terminate requests. OnTerminateRequest stores the callback in gOnTerminate before it installs
 * the handler that reads it.
 */
#include "helpers/self/ChildSelf.h"

#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

extern char** environ;

namespace korvid::test::self {

namespace {

void (*gOnTerminate)() = nullptr;

void OnTerm(int) {
  if (gOnTerminate != nullptr) gOnTerminate();
}

}  // namespace

void ExactStreams() {}

std::vector<std::string> Arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

std::vector<std::string> Environment() {
  std::vector<std::string> out;
  for (char** e = environ; *e != nullptr; ++e) out.emplace_back(*e);
  return out;
}

std::vector<std::string> OpenHandles() {
  std::vector<std::string> out;
  std::error_code ec;
  // Errors go into ec and ec2 instead of throwing: an unreadable directory gives an empty list,
  // and an unreadable link gives "N:" with an empty target.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code ec2;
    out.push_back(entry.path().filename().string() + ":" +
                  std::filesystem::read_symlink(entry.path(), ec2).string());
  }
  return out;
}

std::string SessionLeader() {
  // Field 6 of /proc/self/stat is the session id.
  std::ifstream stat("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The command name in parentheses may itself hold spaces or ')', so the fields are read after
  // the last ')': state, ppid, pgrp, then session.
  size_t close = text.rfind(')');
  if (close == std::string::npos) return "";
  std::istringstream rest(text.substr(close + 1));
  std::string state, ppid, pgrp, session;
  rest >> state >> ppid >> pgrp >> session;
  return session;
}

std::string CurrentDir() {
  return std::filesystem::current_path().string();
}

int64_t ProcessId() {
  return getpid();
}

int64_t StartSleepingChild() {
  pid_t pid = fork();
  if (pid == 0) {
    // The forked copy ends with _exit, so it never returns into the caller and runs no atexit
    // handlers.
    sleep(120);
    _exit(0);
  }
  return pid;
}

void EndBySignal(int signal) {
  // The default action comes back first, so a handler set by OnTerminateRequest cannot catch the
  // signal.
  std::signal(signal, SIG_DFL);
  std::raise(signal);
  _exit(128 + signal);  // a signal that does not end the program
}

int64_t ReadInput(char* buffer, size_t size) {
  ssize_t n = read(0, buffer, size);
  // A read error counts as the end of input.
  return n > 0 ? n : 0;
}

bool ParentRuns() {
  // Set on the first call only; once the parent ends the child gets a new parent and getppid
  // differs.
  static const pid_t parent = getppid();
  return getppid() == parent;
}

void OnTerminateRequest(void (*onTerminate)()) {
  gOnTerminate = onTerminate;
  std::signal(SIGTERM, OnTerm);
}

}  // namespace korvid::test::self
