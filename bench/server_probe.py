#!/usr/bin/env python3
"""Loads the built program's two loopback servers as a hostile neighbour or a heavy user would,
and prints what it measured: peak memory under encoded-body bombs and header floods, the time of
real requests while idle and half-sent connections are held, and exit times with each kind of
connection open. Talks to 127.0.0.1 only; every loop is bounded.

    bench/server_probe.py build/release/app/calvorine
"""
import os
import re
import resource
import signal
import socket
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time
import zlib

LAUNCH = re.compile(r"http://127\.0\.0\.1:(\d+)(/launch\?code=[0-9a-f]+&next=\S+)")


class Program:
    def __init__(self, binary, data_dir):
        self.data_dir = data_dir
        env = {"CALVORINE_DATA_DIR": data_dir, "HOME": data_dir, "PATH": "/usr/bin:/bin"}
        self.err = open(os.path.join(data_dir, "stderr.txt"), "w+")
        self.proc = subprocess.Popen([binary], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=self.err)
        deadline = time.time() + 30
        text = ""
        while time.time() < deadline:
            self.err.seek(0)
            text = self.err.read()
            m = LAUNCH.search(text)
            if m:
                self.port = int(m.group(1))
                launch = m.group(2)
                break
            time.sleep(0.05)
        else:
            raise SystemExit("the program printed no launch address:\n" + text)
        answer = raw(self.port, "GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nConnection: close\r\n\r\n" % (launch, self.port))
        self.token = re.search(rb"#token=([0-9a-f]+)", answer).group(1).decode()
        self.mcp_port = self.read_mcp_port()

    def read_mcp_port(self):
        for _ in range(100):
            try:
                db = sqlite3.connect(os.path.join(self.data_dir, "registry.db"))
                row = db.execute("SELECT value FROM app_settings WHERE key='mcp_port'").fetchone()
                db.close()
                if row:
                    return int(row[0])
            except sqlite3.Error:
                pass
            time.sleep(0.05)
        raise SystemExit("the tool server's port was not stored")

    def peak_kib(self):
        with open("/proc/%d/status" % self.proc.pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
        return 0

    def rss_kib(self):
        with open("/proc/%d/status" % self.proc.pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0

    def call(self, command, body="{}"):
        return raw(self.port, "POST /ipc/%s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nX-Calvorine-Token: %s\r\n"
                   "Content-Type: application/json\r\nContent-Length: %d\r\nConnection: close\r\n\r\n%s"
                   % (command, self.port, self.token, len(body), body))

    def stop(self):
        start = time.monotonic()
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            return None
        return time.monotonic() - start


def connect(port, timeout=10):
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    return s


def raw(port, text, body=b""):
    s = connect(port)
    try:
        s.sendall(text.encode() + body)
    except OSError:
        pass
    out = b""
    try:
        while True:
            part = s.recv(65536)
            if not part:
                break
            out += part
    except OSError:
        pass
    s.close()
    return out


def status_of(answer):
    return answer.split(b"\r\n", 1)[0].decode(errors="replace") if answer else "(connection closed)"


def bomb(prog):
    # A gigabyte of zeros inflates from about a megabyte of gzip.
    z = zlib.compressobj(9, zlib.DEFLATED, 31)
    chunk = b"\0" * (1024 * 1024)
    one_mib = b"".join(z.compress(chunk) for _ in range(1024)) + z.flush()
    before = prog.peak_kib()
    for port, path, auth in ((prog.mcp_port, "/mcp", ""), (prog.port, "/ipc/list_projects",
                                                           "X-Calvorine-Token: %s\r\n" % prog.token)):
        for _ in range(4):
            head = ("POST %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n%sContent-Type: application/json\r\n"
                    "Content-Encoding: gzip\r\nContent-Length: %d\r\nConnection: close\r\n\r\n"
                    % (path, port, auth, len(one_mib)))
            answer = raw(port, head, one_mib)
        print("  gzip bombs to port %d: %s" % (port, status_of(answer)))
    print("  peak memory: %.1f MiB before, %.1f MiB after" % (before / 1024, prog.peak_kib() / 1024))


def flood(prog):
    before = prog.peak_kib()
    headers = "".join("X-%d: y\r\n" % i for i in range(1_000_000))
    for port in (prog.mcp_port, prog.port):
        answer = raw(port, "GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n%s\r\n" % (port, headers))
        print("  a million headers to port %d: %s" % (port, status_of(answer)))
    print("  peak memory: %.1f MiB before, %.1f MiB after; now %.1f MiB"
          % (before / 1024, prog.peak_kib() / 1024, prog.rss_kib() / 1024))


def held(prog):
    socks = []
    for _ in range(300):
        s = connect(prog.port)
        s.sendall(b"POST /ipc/list_projects HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Len")
        socks.append(s)
    for _ in range(1000):
        socks.append(connect(prog.port))
    time.sleep(0.5)
    times = []
    for _ in range(50):
        start = time.monotonic()
        answer = prog.call("list_projects")
        times.append((time.monotonic() - start) * 1000)
        assert answer.startswith(b"HTTP/1.1 200"), status_of(answer)
    times.sort()
    print("  list_projects with 1,000 idle and 300 half-sent connections held: p50 %.2f ms, max %.2f ms (50 calls)"
          % (statistics.median(times), times[-1]))
    for s in socks:
        s.close()


def exit_times(binary):
    kinds = {
        "nothing": lambda p: [],
        "an idle browser connection": lambda p: [connect(p.port)],
        "a half-sent request": lambda p: [send(connect(p.port), b"POST /ipc/x HTTP/1.1\r\nHost: 127.0.0.1\r\nCont")],
        "an open event stream": lambda p: [send(connect(p.port), ("GET /api/events?label=main HTTP/1.1\r\nHost: "
                                                                   "127.0.0.1:%d\r\nX-Calvorine-Token: %s\r\n\r\n"
                                                                   % (p.port, p.token)).encode())],
        "an idle tool-server connection": lambda p: [connect(p.mcp_port)],
    }
    for name, open_some in kinds.items():
        with tempfile.TemporaryDirectory(dir=os.environ.get("TMPDIR", "/tmp")) as d:
            prog = Program(binary, d)
            socks = open_some(prog)
            time.sleep(0.3)
            took = prog.stop()
            for s in socks:
                s.close()
            print("  exit with %s open: %s" % (name, "%.0f ms" % (took * 1000) if took is not None else "over 60 s"))


def send(s, data):
    s.sendall(data)
    return s


def main():
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    binary = os.path.abspath(sys.argv[1])
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 65536), hard))
    with tempfile.TemporaryDirectory() as d:
        prog = Program(binary, d)
        print("encoded-body bombs")
        bomb(prog)
        print("header floods")
        flood(prog)
        print("held connections")
        held(prog)
        prog.stop()
    print("exit")
    exit_times(binary)


if __name__ == "__main__":
    main()
