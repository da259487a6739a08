#!/usr/bin/env python3
"""GET /api/status latency while large request bodies are sent, and how each is answered.

Starts the release gateway on an empty temporary HOME and a free loopback port. A second thread
asks GET /api/status every 5 ms on one kept-alive connection; meanwhile each case below is sent
once, and the script prints its answer, how long it took, and the slowest /status answer while it
ran. Target: the slowest /status under 50 ms in every case. Loopback only; stops the gateway.

    python3 bench/large_bodies.py [--binary build/release/ostrel-gateway]
"""
import argparse
import json
import socket
import threading
import time

import launch


def read_answer(sock):
    data = launch.read_head(sock)
    head, _, body = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value)
    while len(body) < length:
        chunk = sock.recv(65536)
        if not chunk:
            break
        body += chunk
    return int(head.split()[1]), body


def request(port, token, method, path, body=None, sock=None):
    own = sock is None
    sock = sock or socket.create_connection(("127.0.0.1", port), timeout=120)
    head = f"{method} {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nAuthorization: Bearer {token}\r\n"
    if body is not None:
        head += f"Content-Type: application/json\r\nContent-Length: {len(body)}\r\n"
    try:
        sock.sendall((head + "\r\n").encode() + (body or b""))
    except BrokenPipeError:
        pass  # refused before the whole body was sent: the answer is still there to read
    answer = read_answer(sock)
    if own:
        sock.close()
    return answer


class StatusWatch(threading.Thread):
    def __init__(self, port, token):
        super().__init__(daemon=True)
        self.port, self.token = port, token
        self.slowest = 0.0
        self.stopped = False

    def run(self):
        sock = socket.create_connection(("127.0.0.1", self.port), timeout=60)
        while not self.stopped:
            start = time.monotonic()
            request(self.port, self.token, "GET", "/api/status", sock=sock)
            self.slowest = max(self.slowest, time.monotonic() - start)
            time.sleep(0.005)


def cases():
    many_keys = {f"key{i}": i for i in range(1_000_000)}
    yield "PATCH /api/workers/config, 1,000,000 keys", "PATCH", "/api/workers/config", {"patch": many_keys}
    fitting = {f"key{i}": i for i in range(60_000)}
    yield "PATCH /api/workers/config, 60,000 keys", "PATCH", "/api/workers/config", {"patch": fitting}
    yield "PATCH /api/config, 1,000,000 keys", "PATCH", "/api/config", {"patch": {"notes": many_keys}}
    yield ("POST /api/plans, 1,000,000 steps", "POST", "/api/plans",
           {"title": "t", "steps": [{"description": "s"}] * 1_000_000})
    yield ("POST /api/plans, 1,001 steps", "POST", "/api/plans", {"title": "t", "steps": [{"description": "s"}] * 1001})
    yield "POST /api/plans, 60 MB title", "POST", "/api/plans", {"title": "x" * 60_000_000, "steps": []}
    yield ("POST /api/workspace/files, 60 MB content", "POST", "/api/workspace/files",
           {"path": "big.txt", "content": "y" * 60_000_000})
    yield ("POST /api/workspace/files, 60 MB of small JSON strings", "POST", "/api/workspace/files",
           {"path": "bad.txt", "content": ["z"] * 12_000_000})


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", default="build/release/ostrel-gateway")
    args = parser.parse_args()
    with launch.gateway(args.binary) as (_, port, token):
        for name, method, path, body in cases():
            text = json.dumps(body).encode()
            watch = StatusWatch(port, token)
            watch.start()
            time.sleep(0.05)
            start = time.monotonic()
            status, answer = request(port, token, method, path, text)
            took = time.monotonic() - start
            time.sleep(0.05)
            watch.stopped = True
            watch.join()
            print(f"{name:>55} ({len(text) / 2**20:5.1f} MiB): {status} in {took * 1000:7.1f} ms; "
                  f"slowest /status {watch.slowest * 1000:6.1f} ms   {answer[:80].decode(errors='replace')}")


if __name__ == "__main__":
    main()
