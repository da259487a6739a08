"""The release gateway started for a benchmark: an empty temporary HOME, a free loopback port,
its token read from the file it creates; terminated (killed if it does not end) afterwards.

    with launch.gateway("build/release/ostrel-gateway") as (process, port, token): ...
"""
import contextlib
import os
import socket
import subprocess
import tempfile
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def read_head(sock):
    """What `sock` gives until an answer's header has come whole (with any body bytes after it)."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            raise RuntimeError("connection closed before the answer's header")
        data += chunk
    return data


@contextlib.contextmanager
def gateway(binary, log_level="warn"):
    with tempfile.TemporaryDirectory() as home:
        port = free_port()
        process = subprocess.Popen([binary, "--port", str(port), "--log-level", log_level],
                                   env=dict(os.environ, HOME=home),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            token_file = os.path.join(home, ".ostrel", "gateway-token")
            deadline = time.monotonic() + 10
            while True:
                if time.monotonic() > deadline or process.poll() is not None:
                    raise SystemExit("the gateway did not start")
                try:
                    with socket.create_connection(("127.0.0.1", port), timeout=1):
                        pass
                    token = open(token_file).read().strip()
                    if token:
                        break
                except OSError:
                    pass
                time.sleep(0.01)
            yield process, port, token
        finally:
            process.terminate()
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
