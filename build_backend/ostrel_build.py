"""Build backend of the distribution "ostrel-ai" (PEP 517 and PEP 660), standard library only.

A wheel carries the native ostrel-gateway program, built here with CMake in release mode, as a
script of the distribution, so pip puts it on the environment's path; and a package "ostrel_ai"
whose __version__ is the version compiled into the program. The wheel is tagged for this
platform only: the program is native code.

The editable wheel serves a checkout: its ostrel-gateway is a small Python launcher that starts
the program built in the checkout, so the running gateway lies inside the git checkout and
updates itself with git and `pip install -e .`.
"""

import base64
import hashlib
import io
import os
import re
import shutil
import subprocess
import sys
import sysconfig
import tarfile
import zipfile
from pathlib import Path

DISTRIBUTION = "ostrel-ai"
PACKAGE = "ostrel_ai"
PROGRAM = "ostrel-gateway"
SUMMARY = "Ostrel gateway: the REST API of the Ostrel AI agent, running on your own computer"

ROOT = Path(__file__).resolve().parent.parent

# Entries get one fixed time stamp (the earliest a zip file can hold) so the same build gives the
# same wheel.
ZIP_TIME = (1980, 1, 1, 0, 0, 0)


# ---------------------------------------------------------------------------------------------
# Settings


def _setting(config_settings, key):
    """The last value given for `key` (pip passes a list when a key is repeated), or None."""
    value = (config_settings or {}).get(key)
    if isinstance(value, list):
        value = value[-1] if value else None
    return value or None


def _project_version():
    text = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    found = re.search(r"project\s*\(\s*\S+[^)]*?\bVERSION\s+([0-9][0-9A-Za-z.+-]*)", text)
    if not found:
        raise RuntimeError("CMakeLists.txt names no project(... VERSION x.y.z ...)")
    return found.group(1)


def _version(config_settings):
    version = _setting(config_settings, "OSTREL_VERSION") or _project_version()
    if not re.fullmatch(r"[0-9]+(\.[0-9]+)*([A-Za-z0-9.+-]*)", version):
        raise RuntimeError(f"not a version: {version!r}")
    return version


def _build_dir(config_settings, default):
    folder = Path(_setting(config_settings, "build-dir") or default)
    return folder if folder.is_absolute() else ROOT / folder


def _platform_tag():
    return re.sub(r"[^A-Za-z0-9]", "_", sysconfig.get_platform())


def _wheel_name(version):
    return f"{PACKAGE}-{version}-py3-none-{_platform_tag()}.whl"


def _dist_info(version):
    return f"{PACKAGE}-{version}.dist-info"


# ---------------------------------------------------------------------------------------------
# The program


def _build_program(config_settings, version, default_dir):
    """Configures and builds the release ostrel-gateway; the built program's path."""
    build_dir = _build_dir(config_settings, default_dir)
    configure = ["cmake", "-S", str(ROOT), "-B", str(build_dir)]
    if not (build_dir / "CMakeCache.txt").exists() and shutil.which("ninja"):
        configure += ["-G", "Ninja"]
    configure += [
        "-DCMAKE_BUILD_TYPE=Release",
        f"-DOSTREL_VERSION={version}",
        "-DOSTREL_BUILD_TESTS=OFF",
        "-DOSTREL_BUILD_BENCH=OFF",
        "-DOSTREL_SANITIZE=OFF",
    ]
    build = ["cmake", "--build", str(build_dir), "--target", PROGRAM]
    jobs = _setting(config_settings, "jobs")
    if jobs:
        build += ["--parallel", str(int(jobs))]
    for command in (configure, build):
        # The build's own messages go to the error stream: pip shows them with -v or on failure.
        result = subprocess.run(command, cwd=ROOT, stdout=sys.stderr)
        if result.returncode != 0:
            raise RuntimeError(f"{' '.join(command)} failed with exit code {result.returncode}")
    program = build_dir / PROGRAM
    if not program.is_file():
        raise RuntimeError(f"the build made no {program}")
    return program


# ---------------------------------------------------------------------------------------------
# Wheel contents


def _metadata(version):
    return (
        "Metadata-Version: 2.1\n"
        f"Name: {DISTRIBUTION}\n"
        f"Version: {version}\n"
        f"Summary: {SUMMARY}\n"
    ).encode()


def _wheel_file(version):
    return (
        "Wheel-Version: 1.0\n"
        "Generator: ostrel_build\n"
        "Root-Is-Purelib: false\n"
        f"Tag: py3-none-{_platform_tag()}\n"
    ).encode()


def _package_init(version):
    return (
        '"""Ostrel: the gateway program ostrel-gateway, installed with this distribution."""\n\n'
        f"__version__ = {version!r}\n"
    ).encode()


def _launcher(program):
    """The editable install's ostrel-gateway: starts the checkout's program in its place."""
    return (
        "#!python\n"
        f'"""Starts the ostrel-gateway built in the checkout {ROOT}."""\n'
        "import os\n"
        "import sys\n"
        "\n"
        f"PROGRAM = {str(program)!r}\n"
        "\n"
        "# Updates run pip with the interpreter of this environment.\n"
        'os.environ.setdefault("OSTREL_PYTHON", sys.executable)\n'
        "try:\n"
        "    os.execv(PROGRAM, [PROGRAM] + sys.argv[1:])\n"
        "except OSError as error:\n"
        f'    sys.exit(f"ostrel-gateway: cannot start {{PROGRAM}}: {{error.strerror}} '
        f'(rebuild it with: pip install -e {ROOT})")\n'
    ).encode()


def _digest(data):
    return "sha256=" + base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()


def _write_wheel(wheel_directory, version, files):
    """Writes the wheel of `files` (archive name -> (bytes, executable)) with its dist-info."""
    dist_info = _dist_info(version)
    entries = dict(files)
    entries[f"{dist_info}/METADATA"] = (_metadata(version), False)
    entries[f"{dist_info}/WHEEL"] = (_wheel_file(version), False)
    record = io.StringIO()
    for name, (data, _) in entries.items():
        record.write(f"{name},{_digest(data)},{len(data)}\n")
    record.write(f"{dist_info}/RECORD,,\n")
    entries[f"{dist_info}/RECORD"] = (record.getvalue().encode(), False)

    name = _wheel_name(version)
    path = Path(wheel_directory) / name
    partial = path.with_suffix(".partial")
    with zipfile.ZipFile(partial, "w", compression=zipfile.ZIP_DEFLATED) as wheel:
        for entry, (data, executable) in entries.items():
            info = zipfile.ZipInfo(entry, ZIP_TIME)
            info.external_attr = ((0o100755 if executable else 0o100644) & 0xFFFF) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            wheel.writestr(info, data)
    os.replace(partial, path)
    return name


def _write_metadata_folder(metadata_directory, version):
    folder = Path(metadata_directory) / _dist_info(version)
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "METADATA").write_bytes(_metadata(version))
    (folder / "WHEEL").write_bytes(_wheel_file(version))
    return folder.name


# ---------------------------------------------------------------------------------------------
# PEP 517 and PEP 660 hooks


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_editable(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    return _write_metadata_folder(metadata_directory, _version(config_settings))


def prepare_metadata_for_build_editable(metadata_directory, config_settings=None):
    return _write_metadata_folder(metadata_directory, _version(config_settings))


def _built_program(config_settings, version):
    """The program named by the setting "program", checked to report `version`; or None.

    A program built before (by a release build of this tree) is packaged as it is, so a wheel
    costs no build of its own.
    """
    named = _setting(config_settings, "program")
    if named is None:
        return None
    program = Path(named)
    if not program.is_absolute():
        program = ROOT / program
    if not program.is_file() or not os.access(program, os.X_OK):
        raise RuntimeError(f"not a program: {program}")
    answer = subprocess.run([str(program), "--version"], capture_output=True, text=True, timeout=30)
    reported = answer.stdout.split()[-1] if answer.returncode == 0 and answer.stdout.split() else ""
    if reported.split("+")[0] != version:
        raise RuntimeError(f"{program} reports version {reported!r}, not {version}")
    return program


def _build(wheel_directory, config_settings, default_build_dir, script_of):
    """Builds the program and writes a wheel whose ostrel-gateway is `script_of(program)`."""
    version = _version(config_settings)
    program = _built_program(config_settings, version) or _build_program(config_settings, version, default_build_dir)
    return _write_wheel(
        wheel_directory,
        version,
        {
            f"{PACKAGE}/__init__.py": (_package_init(version), False),
            f"{PACKAGE}-{version}.data/scripts/{PROGRAM}": (script_of(program), True),
        },
    )


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    return _build(wheel_directory, config_settings, "build/wheel", Path.read_bytes)


def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
    return _build(wheel_directory, config_settings, "build/editable", _launcher)


def _source_files():
    """The checkout's tracked files, or every file outside build folders when git is not at hand."""
    try:
        listed = subprocess.run(
            ["git", "ls-files", "-z"], cwd=ROOT, capture_output=True, check=True
        ).stdout.decode()
        return sorted(name for name in listed.split("\0") if name and (ROOT / name).is_file())
    except (OSError, subprocess.CalledProcessError):
        skipped = {".git", "build", "__pycache__"}
        return sorted(
            str(path.relative_to(ROOT))
            for path in ROOT.rglob("*")
            if path.is_file() and not skipped.intersection(path.relative_to(ROOT).parts)
        )


def build_sdist(sdist_directory, config_settings=None):
    # A source archive builds the project's own version; OSTREL_VERSION applies to wheels only.
    version = _project_version()
    base = f"{PACKAGE}-{version}"
    name = f"{base}.tar.gz"
    path = Path(sdist_directory) / name
    partial = path.with_suffix(".partial")
    with tarfile.open(partial, "w:gz", format=tarfile.PAX_FORMAT) as sdist:
        for relative in _source_files():
            sdist.add(ROOT / relative, arcname=f"{base}/{relative}", recursive=False)
        info = tarfile.TarInfo(f"{base}/PKG-INFO")
        data = _metadata(version)
        info.size = len(data)
        info.mode = 0o644
        sdist.addfile(info, io.BytesIO(data))
    os.replace(partial, path)
    return name
