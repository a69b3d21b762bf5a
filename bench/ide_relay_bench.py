#!/usr/bin/env python3
"""Request latency of gdb's machine interface through korvid-gdb against a
direct pipe, as a debug adapter sees it: a request line written, the time
until the last line of its answer has been read. The two paths alternate,
request by request, so that they share the machine's load. Run by
bench/run_ide_relay.sh (which starts the server and sets KORVID_PORT and
KORVID_PASSWORD)."""
import argparse
import os
import selectors
import statistics
import subprocess
import time


class MiPeer:
    """gdb (or its stand-in) on pipes; reads lines as soon as they arrive."""

    def __init__(self, argv):
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, bufsize=0)
        self.buf = b""
        self.sel = selectors.DefaultSelector()
        self.sel.register(self.proc.stdout, selectors.EVENT_READ)
        self.token = 100

    def until(self, marker, timeout=30.0):
        """Reads until a line starting with `marker` followed by a prompt."""
        end = time.monotonic() + timeout
        while True:
            at = self.buf.find(marker)
            if at >= 0:
                prompt = self.buf.find(b"(gdb) \n", at)
                if prompt >= 0:
                    rest = self.buf[prompt + 7:]
                    self.buf = rest
                    return
            left = end - time.monotonic()
            if left <= 0:
                raise RuntimeError("no %r in %r" % (marker, self.buf[-400:]))
            if self.sel.select(left):
                chunk = os.read(self.proc.stdout.fileno(), 65536)
                if not chunk:
                    raise RuntimeError("the debugger ended: %r" % self.buf[-400:])
                self.buf += chunk

    def request(self, text, marker=None):
        self.token += 1
        line = b"%d%s\n" % (self.token, text)
        start = time.perf_counter()
        self.proc.stdin.write(line)
        self.until(marker or b"%d^" % self.token)
        return time.perf_counter() - start

    def close(self):
        try:
            self.proc.stdin.write(b"-gdb-exit\n")
            self.proc.stdin.close()
        except OSError:
            pass
        self.proc.wait(10)


def cpu_seconds(pid):
    """User and system CPU seconds of a process (all its threads) so far."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--gdb", required=True)
    ap.add_argument("--relay", required=True)
    ap.add_argument("--program", required=True)
    ap.add_argument("--iterations", type=int, default=200)
    ap.add_argument("--server-pid", type=int, default=0)
    a = ap.parse_args()
    peers = {}
    for name, exe in (("direct pipe", a.gdb), ("korvid-gdb", a.relay)):
        p = MiPeer([exe, "--interpreter=mi2", "-q", a.program])
        p.until(b"")  # the first prompt
        p.request(b"-break-insert tick")
        p.request(b"-exec-run", b"*stopped")
        peers[name] = p
    relay_pids = [peers["korvid-gdb"].proc.pid] + ([a.server_pid] if a.server_pid else [])
    cpu_before = sum(cpu_seconds(p) for p in relay_pids)
    small = {n: [] for n in peers}
    stop = {n: [] for n in peers}
    for i in range(a.iterations):
        order = list(peers) if i % 2 == 0 else list(reversed(list(peers)))
        for n in order:
            small[n].append(peers[n].request(b"-data-evaluate-expression counter+1"))
        for n in order:
            stop[n].append(peers[n].request(b"-exec-continue", b"*stopped"))
    relay_cpu = sum(cpu_seconds(p) for p in relay_pids) - cpu_before
    for p in peers.values():
        p.close()
    print("%-30s %12s %12s %8s" % ("request (%d each)" % a.iterations, "direct ms",
                                   "korvid-gdb ms", "ratio"))
    for what, table in (("-data-evaluate-expression", small),
                        ("-exec-continue to a breakpoint", stop)):
        d = statistics.median(table["direct pipe"]) * 1000
        r = statistics.median(table["korvid-gdb"]) * 1000
        print("%-30s %12.3f %12.3f %8.2f" % (what, d, r, r / d))
    print("CPU of korvid-gdb%s per request: %.1f us" %
          (" and the server" if a.server_pid else "", relay_cpu / (2 * a.iterations) * 1e6))


if __name__ == "__main__":
    main()
