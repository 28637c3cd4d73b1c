#!/usr/bin/env python3
"""view_figures.py BIN_DIR [WORK_DIR]

Figures of `vyn view` under the loads its users and strangers put on it,
each measured on a server of its own so that one figure's peak memory does
not hide another's:

- 100 requests on one kept-alive connection;
- the first 64 KiB of a 256 MiB member (what the text preview asks for);
- the listing of an archive 8 levels down in a 200 MiB archive whose first
  member is the archive itself;
- from Ctrl-C to exit while a client holds a 256 MiB download unread.

Memory is the server's peak resident size (VmHWM) after the request less
before it. Archives are sparse files: large as vyn sees them, cheap to make.
Traffic goes to 127.0.0.1 only. Figures, not limits: nothing here fails.
"""
import http.client
import os
import re
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

MIB = 1 << 20


def arc(path, entries, size):
    """A plain archive of (name, size, position) entries, `size` bytes long."""
    with open(path, "wb") as f:
        f.write(struct.pack("<I", len(entries)))
        for name, length, position in entries:
            f.write(name.encode().ljust(12, b"\0") + struct.pack("<II", length, position))
        f.truncate(size)


class Viewer:
    def __init__(self, bin_dir, inputs):
        self.process = subprocess.Popen(
            [os.path.join(bin_dir, "vyn"), "view", "--no-open", "--port", "0", *inputs],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = ""
        while "http://" not in line:
            line = self.process.stdout.readline()
            if not line:
                raise SystemExit("vyn view did not start")
        found = re.search(r"http://127\.0\.0\.1:(\d+)/\?t=([0-9a-f]+)", line)
        self.port, self.token = int(found.group(1)), found.group(2)

    def peak(self):
        with open(f"/proc/{self.process.pid}/status") as status:
            return int(re.search(r"VmHWM:\s+(\d+) kB", status.read()).group(1)) * 1024

    def connection(self):
        return http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)

    def get(self, connection, path, headers=None):
        connection.request("GET", path, headers={"X-Vyn-Token": self.token, **(headers or {})})
        answer = connection.getresponse()
        return answer.status, answer.read()

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
            self.process.wait(timeout=60)


def measured(viewer, work):
    before = viewer.peak()
    start = time.perf_counter()
    result = work()
    return time.perf_counter() - start, viewer.peak() - before, result


def main():
    bin_dir = sys.argv[1]
    work_dir = sys.argv[2] if len(sys.argv) > 2 else tempfile.mkdtemp(prefix="vyn-view-figures-")
    os.makedirs(work_dir, exist_ok=True)
    big = os.path.join(work_dir, "BIG.ARC")
    arc(big, [("BIG.TXT", 256 * MIB, 44), ("END.TXT", 1, 44 + 256 * MIB)], 45 + 256 * MIB)
    loop = os.path.join(work_dir, "LOOP.ARC")
    arc(loop, [("LOOP.ARC", 200 * MIB, 0), ("PAD.DAT", 200 * MIB - 44, 44)], 200 * MIB)
    rows = []

    viewer = Viewer(bin_dir, [big])
    try:
        connection = viewer.connection()
        viewer.get(connection, "/api/generation")
        seconds, _, _ = measured(viewer, lambda: [viewer.get(connection, "/api/generation")
                                                  for _ in range(100)])
        rows.append(("100 requests on one kept-alive connection", seconds, None))
        seconds, grown, (status, body) = measured(viewer, lambda: viewer.get(
            connection, "/download/0/0/original", {"Range": "bytes=0-65535"}))
        assert status == 206 and len(body) == 65536, (status, len(body))
        rows.append(("first 64 KiB of a 256 MiB member", seconds, grown))
    finally:
        viewer.stop()

    viewer = Viewer(bin_dir, [loop])
    try:
        connection = viewer.connection()
        seconds, grown, (status, _) = measured(viewer, lambda: viewer.get(
            connection, "/api/members/0" + "/0" * 8))
        assert status == 200, status
        rows.append(("an archive 8 levels down in a 200 MiB one", seconds, grown))
    finally:
        viewer.stop()

    viewer = Viewer(bin_dir, [big])
    try:
        held = socket.socket()
        held.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        held.connect(("127.0.0.1", viewer.port))
        held.sendall(f"GET /download/0/0/original?t={viewer.token} HTTP/1.1\r\n"
                     f"Host: 127.0.0.1:{viewer.port}\r\n\r\n".encode())
        held.recv(12)
        time.sleep(0.5)
        start = time.perf_counter()
        viewer.stop()
        rows.append(("Ctrl-C to exit, a 256 MiB download held", time.perf_counter() - start, None))
        held.close()
    finally:
        viewer.stop()

    print(f"{'vyn view':<46} {'seconds':>9} {'peak memory more':>17}")
    for name, seconds, grown in rows:
        memory = "" if grown is None else f"{grown / MIB:.1f} MiB"
        print(f"{name:<46} {seconds:>9.3f} {memory:>17}")


if __name__ == "__main__":
    main()
