// The floor under a relay's latency on this machine: what the hand-offs
// themselves cost, with no work done at any stop. A request of a few dozen
// bytes goes out and its answer comes back, timed at the sender:
//   pipe     sender <-pipe-> echo                       (a local gdb's path)
//   tcp      sender <-loopback TCP-> echo
//   chain    sender <-pipe-> forwarder <-TCP-> forwarder <-pipe-> echo
//            (an IDE, korvid-gdb, the server, the server's gdb: the relay's
//            path, each forwarder one thread waiting in poll)
// The kinds alternate request by request in one run; medians in
// microseconds. "chain - pipe" is the least a relay can add.
//
//   relay_floor [--iterations N]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BenchSupport.h"

using korvid::bench::Clock;
using korvid::bench::Median;

namespace {

[[noreturn]] void Fail(const char* what) {
  std::perror(what);
  std::exit(1);
}

struct TDuplex {
  int In = -1;   // read end
  int Out = -1;  // write end
};

// Two pipes: `near` is this side's ends, `far` the other process's.
void PipePair(TDuplex& near, TDuplex& far) {
  int a[2];
  int b[2];
  if (pipe(a) != 0 || pipe(b) != 0) Fail("pipe");
  near = {b[0], a[1]};
  far = {a[0], b[1]};
}

void NoDelay(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// A connected loopback TCP pair.
void TcpPair(int& near, int& far) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    Fail("listen");
  }
  near = socket(AF_INET, SOCK_STREAM, 0);
  if (connect(near, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) Fail("connect");
  far = accept(listener, nullptr, nullptr);
  if (far < 0) Fail("accept");
  close(listener);
  NoDelay(near);
  NoDelay(far);
}

void WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n <= 0) Fail("write");
    data += n;
    size -= static_cast<size_t>(n);
  }
}

// Echoes what it reads until the end.
[[noreturn]] void Echo(TDuplex io) {
  char buf[4096];
  for (;;) {
    ssize_t n = read(io.In, buf, sizeof buf);
    if (n <= 0) _exit(0);
    WriteAll(io.Out, buf, static_cast<size_t>(n));
  }
}

// Passes bytes both ways between two duplexes, one thread in poll.
[[noreturn]] void Forward(TDuplex a, TDuplex b) {
  char buf[65536];
  pollfd fds[2] = {{a.In, POLLIN, 0}, {b.In, POLLIN, 0}};
  for (;;) {
    if (poll(fds, 2, -1) < 0) Fail("poll");
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) _exit(0);
      WriteAll(i == 0 ? b.Out : a.Out, buf, static_cast<size_t>(n));
    }
  }
}

template <typename F>
pid_t Spawn(F body) {
  pid_t pid = fork();
  if (pid < 0) Fail("fork");
  if (pid == 0) body();
  return pid;
}

}  // namespace

int main(int argc, char** argv) {
  korvid::bench::TBenchArgs args(argc, argv);
  const long long iterations = args.Number("--iterations", 20000);
  signal(SIGPIPE, SIG_IGN);
  std::vector<pid_t> children;

  TDuplex pipeNear, pipeFar;
  PipePair(pipeNear, pipeFar);
  children.push_back(Spawn([&] { Echo(pipeFar); }));

  int tcpNear = -1, tcpFar = -1;
  TcpPair(tcpNear, tcpFar);
  children.push_back(Spawn([&] { Echo({tcpFar, tcpFar}); }));

  // sender -pipe- B -tcp- C -pipe- echo
  TDuplex chainNear, bNear;
  PipePair(chainNear, bNear);
  int bc = -1, cb = -1;
  TcpPair(bc, cb);
  TDuplex cFar, echoEnd;
  PipePair(cFar, echoEnd);
  children.push_back(Spawn([&] { Forward(bNear, {bc, bc}); }));
  children.push_back(Spawn([&] { Forward({cb, cb}, cFar); }));
  children.push_back(Spawn([&] { Echo(echoEnd); }));

  const std::string request = "123-data-evaluate-expression counter+1\n";
  struct TKind {
    const char* Name;
    TDuplex Io;
    std::vector<double> Us;
  };
  std::vector<TKind> kinds = {
      {"pipe", pipeNear, {}}, {"tcp", {tcpNear, tcpNear}, {}}, {"chain", chainNear, {}}};
  char buf[4096];
  for (long long i = 0; i < iterations + 200; ++i) {
    for (size_t k = 0; k < kinds.size(); ++k) {
      TKind& kind = kinds[(k + static_cast<size_t>(i)) % kinds.size()];
      const auto start = Clock::now();
      WriteAll(kind.Io.Out, request.data(), request.size());
      size_t got = 0;
      while (got < request.size()) {
        ssize_t n = read(kind.Io.In, buf, sizeof buf);
        if (n <= 0) Fail("read");
        got += static_cast<size_t>(n);
      }
      if (i >= 200) {  // after a warm-up
        kind.Us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
      }
    }
  }
  std::printf("%-8s %12s   (%lld round trips each, alternating)\n", "path", "median us",
              iterations);
  for (const TKind& kind : kinds) std::printf("%-8s %12.1f\n", kind.Name, Median(kind.Us));
  std::printf("%-8s %12.1f   the least a relay adds to a round trip\n", "chain-pipe",
              Median(kinds[2].Us) - Median(kinds[0].Us));
  for (pid_t pid : children) kill(pid, SIGTERM);
  for (pid_t pid : children) waitpid(pid, nullptr, 0);
  return 0;
}
