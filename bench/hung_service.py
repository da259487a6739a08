#!/usr/bin/env python3
"""Outbound calls to a service that never answers: what they cost the rest of the gateway.

Starts the gateway (no access token, a temporary HOME, a free loopback port) and a stand-in
service that accepts connections and never answers. Twelve custom connectors point at it. Then:
  (a) eight connector tests at once: when each answers (its own limit is 10 s) and the
      slowest GET /api/status meanwhile;
  (b) twelve tests in flight, then SIGTERM: how long the gateway takes to end and what the
      twelve requests got.
OSTREL_BINARY overrides the program (default build/release/ostrel-gateway).
"""
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

binary = os.environ.get("OSTREL_BINARY", "build/release/ostrel-gateway")

silent = socket.socket()
silent.bind(("127.0.0.1", 0))
silent.listen(100)
held = []


def hold():
    while True:
        try:
            connection, _ = silent.accept()
        except OSError:
            return
        held.append(connection)


threading.Thread(target=hold, daemon=True).start()
silent_url = "http://127.0.0.1:%d" % silent.getsockname()[1]

home = tempfile.mkdtemp(prefix="ostrel-hung-")
gateway = subprocess.Popen([binary, "--no-auth", "--port", "0", "--log-level", "warn"],
                           env=dict(os.environ, HOME=home), stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, text=True)
try:
    base = re.search(r"(http://\S+)", gateway.stdout.readline()).group(1)
    threading.Thread(target=lambda: [None for _ in gateway.stdout], daemon=True).start()

    def call(method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(base + path, method=method, data=data,
                                         headers={"Content-Type": "application/json"})
        began = time.monotonic()
        try:
            with urllib.request.urlopen(request, timeout=60) as answer:
                outcome = answer.status
        except urllib.error.HTTPError as e:
            outcome = e.code
        except Exception as e:  # the connection closed without an answer
            outcome = type(e).__name__
        return time.monotonic() - began, outcome

    for i in range(12):
        call("POST", "/api/connectors/custom", {"connector_id": "s%d" % i, "base_url": silent_url})

    results = {}

    def test(i):
        results[i] = call("POST", "/api/connectors/custom_s%d/test" % i)

    threads = [threading.Thread(target=test, args=(i,)) for i in range(8)]
    for t in threads:
        t.start()
    status = []
    while any(t.is_alive() for t in threads):
        status.append(call("GET", "/api/status")[0])
        time.sleep(0.2)
    print("(a) 8 tests at once: answered after %s s; GET /api/status meanwhile: slowest %.1f ms of %d"
          % (sorted(round(results[i][0], 2) for i in range(8)), max(status) * 1000, len(status)))

    results.clear()
    threads = [threading.Thread(target=test, args=(i,)) for i in range(12)]
    for t in threads:
        t.start()
    time.sleep(1.0)
    began = time.monotonic()
    gateway.send_signal(signal.SIGTERM)
    gateway.wait(timeout=120)
    ended = time.monotonic() - began
    for t in threads:
        t.join()
    print("(b) SIGTERM with 12 tests in flight: ended after %.2f s (status %d); the 12 got %s"
          % (ended, gateway.returncode, sorted({str(results[i][1]) for i in range(12)})))
finally:
    if gateway.poll() is None:
        gateway.kill()
        gateway.wait()
    silent.close()
    shutil.rmtree(home, ignore_errors=True)
