"""The gateway updates itself from the package index, end to end.

Packages two programs of this build as wheels (the release build's ostrel-gateway and the same
objects linked at the next version), serves them from a stand-in package index on 127.0.0.1 (the
JSON API the gateway reads and the simple index pip reads), installs the lower version into a
fresh virtual environment, starts its ostrel-gateway on a port the system picks, asks it to apply
the update and expects the same process, on the same port and with the same options, to answer
with the higher version after its restart, never refusing a connection meanwhile. Nothing
reaches the internet.

Standard library only; run with Debian's python3 (it needs the venv module, python3-venv).
"""

import argparse
import hashlib
import http.client
import http.server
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
from pathlib import Path

DISTRIBUTION = "ostrel-ai"


class Failure(Exception):
    pass


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def run(command, env, timeout, what):
    print(f"$ {' '.join(map(str, command))}", flush=True)
    started = time.monotonic()
    # In its own process group, so a command past its time limit ends with everything it started
    # (a build's compilers included).
    child = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                             start_new_session=True)
    try:
        out, err = child.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(child.pid, signal.SIGKILL)
        out, err = child.communicate()
        raise Failure(f"{what} took longer than {timeout} s:\n{out[-4000:]}\n{err[-4000:]}")
    print(f"  ({time.monotonic() - started:.0f} s, exit code {child.returncode})", flush=True)
    if child.returncode != 0:
        raise Failure(f"{what} failed:\n{out[-4000:]}\n{err[-4000:]}")
    return out


class StandInIndex:
    """A package index holding the given wheels: /pypi/<name>/json, /simple/<name>/ and /files/."""

    def __init__(self, wheels):
        self.files = {wheel.name: wheel.read_bytes() for wheel in wheels}
        self.requests = []
        index = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                index.requests.append(self.path)
                status, kind, body = index.answer(self.path)
                self.send_response(status)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()

    def _version_of(self, filename):
        return filename.split("-")[1]

    def _record(self, filename):
        data = self.files[filename]
        return {
            "packagetype": "bdist_wheel",
            "filename": filename,
            "url": f"{self.url}/files/{filename}",
            "requires_python": None,
            "yanked": False,
            "digests": {"sha256": hashlib.sha256(data).hexdigest()},
            "size": len(data),
        }

    def answer(self, path):
        path = path.split("?")[0]
        if path == f"/pypi/{DISTRIBUTION}/json":
            releases = {}
            for filename in sorted(self.files):
                releases.setdefault(self._version_of(filename), []).append(self._record(filename))
            newest = max(releases, key=lambda v: tuple(int(p) for p in v.split(".")))
            document = {
                "info": {"name": DISTRIBUTION, "version": newest, "requires_python": None},
                "releases": releases,
                "urls": releases[newest],
            }
            return 200, "application/json", json.dumps(document).encode()
        if path in ("/simple/", "/simple"):
            return 200, "text/html", f'<html><body><a href="/simple/{DISTRIBUTION}/">{DISTRIBUTION}</a></body></html>'.encode()
        if path in (f"/simple/{DISTRIBUTION}/", f"/simple/{DISTRIBUTION}"):
            links = "".join(
                f'<a href="/files/{name}#sha256={hashlib.sha256(data).hexdigest()}">{name}</a><br>\n'
                for name, data in sorted(self.files.items())
            )
            return 200, "text/html", f"<html><body>\n{links}</body></html>".encode()
        if path.startswith("/files/") and path[len("/files/"):] in self.files:
            return 200, "application/octet-stream", self.files[path[len("/files/"):]]
        return 404, "text/plain", b"not found"


def http_json(method, url, timeout, body=None):
    request = urllib.request.Request(url, method=method, data=body)
    if body is not None:
        request.add_header("Content-Type", "application/json")
    with urllib.request.urlopen(request, timeout=timeout) as answer:
        return answer.status, json.loads(answer.read())


def release_of(version_text):
    """The version without the build tag ("0.1.1+g1234abcd" -> "0.1.1")."""
    return version_text.split("+")[0]


def status_version(port, timeout=2):
    """The release /api/status reports, or None; a refused connection raises ConnectionRefusedError."""
    try:
        status, document = http_json("GET", f"http://127.0.0.1:{port}/api/status", timeout)
    except urllib.error.URLError as error:
        if isinstance(error.reason, ConnectionRefusedError):
            raise error.reason
        return None
    except ConnectionRefusedError:
        raise
    except (ConnectionError, TimeoutError, OSError, http.client.HTTPException):
        # A connection the old image had accepted ends with it: the restart cut it off.
        return None
    return release_of(document["version"]) if status == 200 else None


def wait_for_version(port, wanted, gateway, seconds, log, refused_is_failure):
    deadline = time.monotonic() + seconds
    seen = None
    while time.monotonic() < deadline:
        if gateway.poll() is not None:
            raise Failure(f"the gateway ended with exit code {gateway.returncode}:\n{log.read_text()}")
        try:
            seen = status_version(port)
        except ConnectionRefusedError:
            if refused_is_failure:
                raise Failure(f"port {port} refused a connection during the restart:\n{log.read_text()}")
            seen = None
        if seen == wanted:
            return
        time.sleep(0.1)
    raise Failure(f"/api/status did not answer version {wanted} within {seconds} s (last: {seen}):\n{log.read_text()}")


def served_ports(log):
    """The ports of the gateway's "serving http://127.0.0.1:<port>" lines, in order."""
    return [int(port) for port in re.findall(r"serving http://127\.0\.0\.1:(\d+)", log.read_text())]


def wait_for_port(gateway, log, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        ports = served_ports(log)
        if ports:
            return ports[0]
        if gateway.poll() is not None:
            raise Failure(f"the gateway ended with exit code {gateway.returncode}:\n{log.read_text()}")
        time.sleep(0.05)
    raise Failure(f"the gateway named no port within {seconds} s:\n{log.read_text()}")


def self_update(source_dir, programs):
    (lower, _), (higher, _) = programs
    scratch = Path(tempfile.mkdtemp(prefix="ostrel-self-update-"))  # outside any git checkout
    env = dict(os.environ)
    for name in ("OSTREL_PYTHON", "PIP_INDEX_URL", "PIP_EXTRA_INDEX_URL", "PIP_FIND_LINKS", "VIRTUAL_ENV", "PYTHONPATH"):
        env.pop(name, None)
    env.update(
        {
            "HOME": str(scratch / "home"),
            "PIP_DISABLE_PIP_VERSION_CHECK": "1",
            "PIP_NO_INPUT": "1",
            "PIP_CONFIG_FILE": os.devnull,
            "NO_PROXY": "127.0.0.1,localhost",
            "no_proxy": "127.0.0.1,localhost",
        }
    )
    (scratch / "home").mkdir()
    index = None
    gateway = None
    try:
        venv = scratch / "venv"
        run(["/usr/bin/python3", "-m", "venv", str(venv)], env, 300, "creating the virtual environment")
        python = venv / "bin" / "python"

        # The wheels package the programs this build made; the build backend checks that each
        # reports the version its wheel is labelled with.
        wheels = scratch / "wheels"
        for wanted, program in programs:
            run(
                [python, "-m", "pip", "wheel", "--no-deps", "--no-index", "-w", wheels, source_dir,
                 "--config-settings", f"OSTREL_VERSION={wanted}",
                 "--config-settings", f"program={program}"],
                env, 300, f"packaging the wheel of version {wanted}",
            )
        built = sorted(wheels.glob("*.whl"))
        if len(built) != 2:
            raise Failure(f"expected two wheels, found {[w.name for w in built]}")

        index = StandInIndex(built)
        run([python, "-m", "pip", "install", "--index-url", f"{index.url}/simple", f"{DISTRIBUTION}=={lower}"],
            env, 300, f"installing version {lower}")
        program = venv / "bin" / "ostrel-gateway"
        reported = run([program, "--version"], env, 30, "asking the installed program its version")
        if release_of(reported.split()[-1]) != lower:
            raise Failure(f"the installed program reports {reported!r}, not {lower}")

        # Started by name from the search path, as a user starts it, on a port the system picks;
        # the gateway finds its own environment (the python beside it) and the stand-in index
        # through these settings.
        gateway_env = dict(env)
        gateway_env.update(
            {
                "PATH": f"{venv / 'bin'}{os.pathsep}{env.get('PATH', '/usr/bin:/bin')}",
                "PIP_INDEX_URL": f"{index.url}/simple",
                "OSTREL_PYPI_URL": index.url,
                "OSTREL_GITHUB_API_URL": f"http://127.0.0.1:{free_port()}",
            }
        )
        log = scratch / "gateway.log"
        with open(log, "wb") as log_file:
            gateway = subprocess.Popen(
                ["ostrel-gateway", "--port", "0", "--no-auth"],
                env=gateway_env, stdout=log_file, stderr=subprocess.STDOUT, cwd=scratch,
            )
        port = wait_for_port(gateway, log, 60)
        wait_for_version(port, lower, gateway, 60, log, refused_is_failure=True)

        print(f"POST /api/updates/apply on port {port}", flush=True)
        started = time.monotonic()
        status, answer = http_json("POST", f"http://127.0.0.1:{port}/api/updates/apply", 600, b"{}")
        print(f"  ({time.monotonic() - started:.0f} s) {json.dumps(answer)[:2000]}", flush=True)
        if status != 200 or answer.get("success") is not True:
            raise Failure(f"the update failed: {answer}\n{log.read_text()}")
        if answer.get("previous_version") != lower or answer.get("new_version") != higher:
            raise Failure(f"expected {lower} -> {higher}, the answer says {answer}")
        if answer.get("restart_required") is not True:
            raise Failure(f"the answer does not announce the restart: {answer}")

        # The same process (replaced in place), the same port, the same options (no token asked),
        # and the port answered or kept each connection waiting all along.
        wait_for_version(port, higher, gateway, 60, log, refused_is_failure=True)
        if served_ports(log) != [port, port]:
            raise Failure(f"expected the gateway to serve port {port} twice, the log says {served_ports(log)}")
        if "Restarting Ostrel after update..." not in log.read_text():
            raise Failure(f"the gateway did not log its restart:\n{log.read_text()}")
        if not any(request.startswith(f"/simple/{DISTRIBUTION}") for request in index.requests):
            raise Failure(f"pip did not read the stand-in index: {index.requests}")
        print(f"updated {lower} -> {higher} and restarted on port {port}", flush=True)
    finally:
        if gateway is not None and gateway.poll() is None:
            gateway.terminate()
            try:
                gateway.wait(timeout=15)
            except subprocess.TimeoutExpired:
                gateway.kill()
                gateway.wait()
        if index is not None:
            index.close()
        shutil.rmtree(scratch, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source-dir", required=True, type=Path)
    parser.add_argument("--program", required=True, type=Path, help="ostrel-gateway of this build")
    parser.add_argument("--version", required=True, help="the version it reports, installed first")
    parser.add_argument("--next-program", required=True, type=Path, help="the same at the next version")
    parser.add_argument("--next-version", required=True, help="the version it reports, updated to")
    args = parser.parse_args()
    try:
        programs = ((args.version, args.program.resolve()), (args.next_version, args.next_program.resolve()))
        self_update(args.source_dir.resolve(), programs)
    except Failure as failure:
        print(f"FAILED: {failure}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
