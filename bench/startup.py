#!/usr/bin/env python3
"""Launch to the first 200 on GET /api/status, and the resident memory once idle.

Starts the release gateway on an empty temporary HOME and a free loopback port, polls
GET /api/status every millisecond (with the token from the file the gateway creates at start) and
reports the time from the launch to the first 200 answer; then, after a second of idleness, VmRSS
and its anonymous and file parts from /proc/<pid>/status. Repeats RUNS times (default 5).

    python3 bench/startup.py [--binary build/release/ostrel-gateway] [--runs 5]
"""
import argparse
import os
import socket
import statistics
import subprocess
import tempfile
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def status_code(port, token):
    request = (f"GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
               f"Authorization: Bearer {token}\r\nConnection: close\r\n\r\n").encode()
    with socket.create_connection(("127.0.0.1", port), timeout=1) as s:
        s.sendall(request)
        head = s.recv(64)
    return int(head.split()[1]) if head.startswith(b"HTTP/1.1 ") else 0


def memory(pid):
    fields = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            if key in ("VmRSS", "RssAnon", "RssFile"):
                fields[key] = int(value.split()[0])
    return fields


def one_run(binary):
    with tempfile.TemporaryDirectory() as home:
        port = free_port()
        token_file = os.path.join(home, ".ostrel", "gateway-token")
        env = dict(os.environ, HOME=home)
        start = time.monotonic()
        process = subprocess.Popen([binary, "--port", str(port), "--log-level", "warn"], env=env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            token = None
            while True:
                if process.poll() is not None:
                    raise SystemExit(f"the gateway ended with status {process.returncode}")
                if time.monotonic() - start > 10:
                    raise SystemExit("no 200 within 10 s")
                try:
                    if token is None:
                        with open(token_file) as f:
                            token = f.read().strip() or None
                    if token and status_code(port, token) == 200:
                        break
                except OSError:
                    pass
                time.sleep(0.001)
            launch_ms = (time.monotonic() - start) * 1000
            time.sleep(1)
            return launch_ms, memory(process.pid)
        finally:
            process.terminate()
            process.wait(timeout=10)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--binary", default="build/release/ostrel-gateway")
    parser.add_argument("--runs", type=int, default=int(os.environ.get("RUNS", "5")))
    args = parser.parse_args()
    launches, rss = [], []
    for n in range(args.runs):
        launch_ms, mem = one_run(args.binary)
        launches.append(launch_ms)
        rss.append(mem["VmRSS"])
        print(f"run {n + 1}: first 200 after {launch_ms:6.1f} ms; idle VmRSS {mem['VmRSS']} KiB "
              f"(anonymous {mem['RssAnon']}, file {mem['RssFile']})")
    print(f"median: first 200 after {statistics.median(launches):.1f} ms (goal < 25), "
          f"idle VmRSS {statistics.median(rss):.0f} KiB (goal <= 10240)")


if __name__ == "__main__":
    main()
