"""Cost budgets: the user-space instructions the release gateway spends on its hot paths, counted
by callgrind, against the budgets kept in instruction_budgets.txt next to this file.

One gateway runs under callgrind on an empty temporary home (plus a workspace of 2,000 files) for
the whole test. Each case is counted twice, with N and with 2N requests, and the difference is
divided by N, so start-up, the counting commands and anything the gateway does once cancel out;
each count starts after a few requests that warm caches and buffers. A case over its budget fails
the test, naming the case, its budget and its count.

    python3 cost_budgets.py --program build/release/ostrel-gateway [--budgets FILE] [--print]

--print prints every count (and what a budget ten per cent above it would be) without judging.
Exits 77 (skipped) when valgrind or callgrind_control is not installed.
"""
import argparse
import base64
import http.client
import os
import pathlib
import shutil
import socket
import subprocess
import sys
import tempfile
import time

SKIPPED = 77
WEBSOCKET_CLIENTS = 10
MANIFEST_FOLDERS, MANIFEST_FILES_PER_FOLDER = 40, 50


def read_budgets(path):
    budgets = {}
    for line in pathlib.Path(path).read_text().splitlines():
        line = line.split("#", 1)[0].strip()
        if line:
            name, budget = line.split()
            budgets[name] = int(budget)
    return budgets


def make_workspace(home):
    """2,000 small files in 40 folders, the shape of a user's notes."""
    root = pathlib.Path(home, "ostrel-workspace")
    for d in range(MANIFEST_FOLDERS):
        folder = root / f"d{d // 10}" / f"f{d:02d}"
        folder.mkdir(parents=True)
        for f in range(MANIFEST_FILES_PER_FOLDER):
            (folder / f"note-{f:03d}.md").write_text("x" * (f * 7 % 200))


class Gateway:
    """The program under callgrind, on a free loopback port, with its token."""

    def __init__(self, program, home, work):
        self.out_file = os.path.join(work, "counts")
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            self.port = s.getsockname()[1]
        self.process = subprocess.Popen(
            ["valgrind", "--tool=callgrind", f"--callgrind-out-file={self.out_file}",
             program, "--port", str(self.port), "--log-level", "warn"],
            env=dict(os.environ, HOME=home), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        token_file = os.path.join(home, ".ostrel", "gateway-token")
        deadline = time.monotonic() + 60
        while True:
            if time.monotonic() > deadline or self.process.poll() is not None:
                raise SystemExit("the gateway did not start under callgrind")
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=5):
                    pass
                self.token = open(token_file).read().strip()
                if self.token:
                    break
            except OSError:
                pass
            time.sleep(0.05)
        self.dumps = 0

    def control(self, *options):
        # callgrind_control reaches an idle program through vgdb, which needs ptrace rights on it.
        try:
            subprocess.run(["callgrind_control", *options, str(self.process.pid)], check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
        except (subprocess.CalledProcessError, subprocess.TimeoutExpired) as e:
            raise SystemExit(f"callgrind_control {' '.join(options)} failed ({e}); may this user ptrace the gateway?")

    def counted(self, work):
        """User-space instructions (all threads) the gateway spends while `work()` runs."""
        self.control("--zero")
        work()
        self.control("--dump")
        self.dumps += 1
        dump = f"{self.out_file}.{self.dumps}"
        with open(dump) as counts:
            for line in counts:
                if line.startswith(("summary:", "totals:")):
                    os.remove(dump)
                    return int(line.split()[1])
        raise SystemExit(f"no totals in {dump}")

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


class Client:
    """One kept-alive HTTP connection that checks every answer's status."""

    def __init__(self, gateway):
        self.connection = http.client.HTTPConnection("127.0.0.1", gateway.port, timeout=60)
        self.headers = {"Authorization": "Bearer " + gateway.token}

    def request(self, method, path, expected):
        self.connection.request(method, path, headers=self.headers)
        answer = self.connection.getresponse()
        answer.read()
        if answer.status != expected:
            raise SystemExit(f"{method} {path} answered {answer.status}, not {expected}")


def open_websocket(gateway):
    sock = socket.create_connection(("127.0.0.1", gateway.port), timeout=60)
    key = base64.b64encode(os.urandom(16)).decode()
    sock.sendall((f"GET /ws HTTP/1.1\r\nHost: 127.0.0.1:{gateway.port}\r\nUpgrade: websocket\r\n"
                  f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n"
                  f"Authorization: Bearer {gateway.token}\r\n\r\n").encode())
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = sock.recv(1)  # one byte at a time: the first frame may follow the header
        if not chunk:
            raise SystemExit("the WebSocket upgrade was closed")
        head += chunk
    if not head.startswith(b"HTTP/1.1 101"):
        raise SystemExit("WebSocket refused: " + head.split(b"\r\n")[0].decode())
    return sock


def receive_exactly(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            raise SystemExit("a WebSocket client was closed")
        data += chunk
    return data


def read_frame(sock):
    """The payload of one unmasked frame from the server."""
    head = receive_exactly(sock, 2)
    length = head[1] & 0x7F
    if length == 126:
        length = int.from_bytes(receive_exactly(sock, 2), "big")
    elif length == 127:
        length = int.from_bytes(receive_exactly(sock, 8), "big")
    return receive_exactly(sock, length)


def cases(gateway):
    """(name, what, run, n) per budgeted case: run(count) sends `count` requests of the case and
    waits for their answers; a count takes n requests, and then 2n."""
    client = Client(gateway)

    def repeated(method, path, expected):
        def run(count):
            for _ in range(count):
                client.request(method, path, expected)
        return run

    sockets = []

    def broadcast(count):
        if not sockets:
            sockets.extend(open_websocket(gateway) for _ in range(WEBSOCKET_CLIENTS))
        for _ in range(count):
            client.request("POST", "/api/customization/reset", 200)
            for sock in sockets:
                if b"ui_customization_updated" not in read_frame(sock):
                    raise SystemExit("a WebSocket client got another message than the broadcast")

    return [
        ("not_found", "GET /api/nothing-here (the path every request takes, to its 404)",
         repeated("GET", "/api/nothing-here", 404), 200),
        ("status", "GET /api/status", repeated("GET", "/api/status", 200), 200),
        ("models", "GET /api/models", repeated("GET", "/api/models", 200), 200),
        ("guardrails", "GET /api/guardrails", repeated("GET", "/api/guardrails", 200), 200),
        ("broadcast_10", f"POST /api/customization/reset broadcast to {WEBSOCKET_CLIENTS} WebSocket clients",
         broadcast, 50),
        ("manifest_2000", f"GET /api/workspace/manifest of {MANIFEST_FOLDERS * MANIFEST_FILES_PER_FOLDER} files",
         repeated("GET", "/api/workspace/manifest", 200), 2),
    ]


def measure(program, judge):
    """Counts every case, handing each count to `judge(name, what, count)` as soon as it is known."""
    with tempfile.TemporaryDirectory() as home, tempfile.TemporaryDirectory() as work:
        make_workspace(home)
        gateway = Gateway(program, home, work)
        try:
            for name, what, run, n in cases(gateway):
                run(max(1, n // 10))  # warm-up: first-use allocations are not a request's cost
                one = gateway.counted(lambda: run(n))
                two = gateway.counted(lambda: run(2 * n))
                judge(name, what, (two - one) // n)
        finally:
            gateway.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", required=True)
    parser.add_argument("--budgets", default=str(pathlib.Path(__file__).with_name("instruction_budgets.txt")))
    parser.add_argument("--print", action="store_true", help="print the counts without judging them")
    args = parser.parse_args()
    for tool in ("valgrind", "callgrind_control"):
        if shutil.which(tool) is None:
            print(f"skipped: {tool} is not installed (apt-get install valgrind)")
            return SKIPPED
    budgets = {} if args.print else read_budgets(args.budgets)
    over = []

    def judge(name, what, count):
        if args.print:
            print(f"{name:16} {count:>12,}   (+10%: {count * 11 // 10})   {what}", flush=True)
            return
        budget = budgets.get(name)
        if budget is None:
            over.append(f"{what}: no budget named {name} in {args.budgets}")
            return
        print(f"{what}: {count:,} instructions per request, budget {budget:,}: "
              f"{'over budget' if count > budget else 'ok'}", flush=True)
        if count > budget:
            over.append(f"{what}: {count:,} instructions per request, over its budget of {budget:,} ({name})")

    started = time.monotonic()
    measure(args.program, judge)
    print(f"measured in {time.monotonic() - started:.1f} s")
    for line in over:
        print("FAILED " + line, file=sys.stderr)
    return 1 if over else 0


if __name__ == "__main__":
    sys.exit(main())
