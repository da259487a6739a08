#!/usr/bin/env python3
"""Resident memory before, during and 10 s after a burst of connections.

Starts the release gateway on an empty temporary HOME and a free loopback port, then:
  1. opens WS_CLIENTS WebSocket clients on /ws (default 2000), holds them, closes them all;
  2. opens HTTP_CLIENTS connections (default 3000), each asking GET /api/status once and kept
     open, then closes them all;
and prints VmRSS idle before each burst, with every client open, and AFTER seconds (default 10)
after the last one closed. Target: after within 4 MiB of idle. Stops the gateway at the end.

    python3 bench/burst_memory.py [--binary build/release/ostrel-gateway] [--ws 2000] [--http 3000]
"""
import argparse
import base64
import os
import resource
import socket
import time

import launch


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def open_websocket(port, token):
    sock = socket.create_connection(("127.0.0.1", port), timeout=10)
    key = base64.b64encode(os.urandom(16)).decode()
    sock.sendall((f"GET /ws HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n"
                  f"Authorization: Bearer {token}\r\n\r\n").encode())
    head = launch.read_head(sock)
    if not head.startswith(b"HTTP/1.1 101"):
        raise RuntimeError("WebSocket refused: " + head.split(b"\r\n")[0].decode())
    return sock


def open_http(port, token):
    sock = socket.create_connection(("127.0.0.1", port), timeout=10)
    sock.sendall((f"GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
                  f"Authorization: Bearer {token}\r\n\r\n").encode())
    head = launch.read_head(sock)
    if not head.startswith(b"HTTP/1.1 200"):
        raise RuntimeError("status refused: " + head.split(b"\r\n")[0].decode())
    return sock


def burst(name, opener, count, pid, port, token, after):
    idle = rss_kib(pid)
    clients = [opener(port, token) for _ in range(count)]
    time.sleep(0.5)
    peak = rss_kib(pid)
    for c in clients:
        c.close()
    time.sleep(after)
    later = rss_kib(pid)
    print(f"{name:>24}: idle {idle / 1024:6.1f} MiB   open {peak / 1024:6.1f} MiB   "
          f"{after:.0f} s after {later / 1024:6.1f} MiB   (after - idle {(later - idle) / 1024:+.1f} MiB)")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", default="build/release/ostrel-gateway")
    parser.add_argument("--ws", type=int, default=int(os.environ.get("WS_CLIENTS", 2000)))
    parser.add_argument("--http", type=int, default=int(os.environ.get("HTTP_CLIENTS", 3000)))
    parser.add_argument("--after", type=float, default=float(os.environ.get("AFTER", 10)))
    args = parser.parse_args()

    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    with launch.gateway(args.binary) as (process, port, token):
        for _ in range(20):  # the first answers' one-time memory is part of idle
            open_http(port, token).close()
        time.sleep(1)
        burst(f"{args.ws} WebSocket clients", open_websocket, args.ws, process.pid, port, token, args.after)
        burst(f"{args.http} HTTP connections", open_http, args.http, process.pid, port, token, args.after)


if __name__ == "__main__":
    main()
