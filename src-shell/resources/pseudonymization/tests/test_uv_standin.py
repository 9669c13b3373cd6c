"""The offline uv stand-in, end to end: venv, dependency check, engine start."""

import json
import socket
import subprocess
import sys
import urllib.request
from pathlib import Path

import pytest

ENGINE = Path(__file__).resolve().parent.parent
STANDIN = ENGINE.parent.parent.parent / "scripts" / "uv-standin"
PYTHON = "/usr/bin/python3"  # the interpreter the development tree uses

pytestmark = pytest.mark.skipif(not Path(PYTHON).exists(), reason="needs Debian's python3")


def uv(*args):
    return subprocess.run([sys.executable, str(STANDIN), *args], capture_output=True, text=True, timeout=120)


@pytest.mark.parametrize(
    "args",
    [
        [],
        ["sync"],
        ["venv"],
        ["venv", "/tmp/x"],
        ["venv", "--python"],
        ["venv", "--python", PYTHON, "a", "b"],
        ["venv", "--seed", "--python", PYTHON, "x"],
        ["pip", "install", "fastapi"],
        ["pip", "install", "--python", PYTHON],
        ["pip", "install", "--python", PYTHON, "-r", "requirements.txt"],
        ["pip", "uninstall", "--python", PYTHON, "-r", "pyproject.toml"],
    ],
)
def test_usage_errors(args):
    r = uv(*args)
    assert r.returncode == 2, r
    assert "usage:" in r.stderr


def test_reports_what_is_missing(tmp_path):
    (tmp_path / "pyproject.toml").write_text(
        "[project]\nname = 'x'\nversion = '0'\ndependencies = [\n"
        "  'fastapi>=0.1',\n"
        "  'uvicorn>=999',\n"
        "  'surely-not-installed-pkg',\n"
        "  'pydantic; python_version < \"3\"',\n"  # marker false: not needed
        "]\n"
    )
    r = uv("pip", "install", "--python", PYTHON, "-r", str(tmp_path / "pyproject.toml"))
    assert r.returncode == 1
    assert "fastapi" not in r.stderr
    assert "uvicorn>=999: version " in r.stderr
    assert "surely-not-installed-pkg: not installed" in r.stderr
    assert "pydantic" not in r.stderr
    assert "apt-get install python3-surely-not-installed-pkg python3-uvicorn" in r.stderr


def test_venv_check_and_engine_start(tmp_path):
    venv = tmp_path / "venv"
    r = uv("venv", "--python", PYTHON, str(venv))
    assert r.returncode == 0, r.stderr
    assert (venv / "pyvenv.cfg").is_file() and (venv / "bin" / "python3").exists()

    r = uv("pip", "install", "--python", str(venv / "bin" / "python3"), "-r", str(ENGINE / "pyproject.toml"))
    assert r.returncode == 0, r.stderr
    assert "satisfied" in r.stdout

    # Hand uvicorn an already listening socket: no port to guess or race for.
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        sock.listen()
        port = sock.getsockname()[1]
        proc = subprocess.Popen(
            [str(venv / "bin" / "python3"), "-m", "uvicorn", "main:app", "--fd", str(sock.fileno())],
            cwd=ENGINE,
            pass_fds=[sock.fileno()],
            stdout=subprocess.DEVNULL,
            stderr=subprocess.PIPE,
        )
    try:
        # The socket already listens: the request waits in its queue until
        # the engine accepts it, and fails at once if the engine died.
        try:
            with urllib.request.urlopen(f"http://127.0.0.1:{port}/health", timeout=60) as resp:
                assert json.load(resp) == {"status": "ok"}
        except OSError:
            proc.terminate()
            raise AssertionError(proc.communicate(timeout=10)[1].decode()) from None
    finally:
        proc.terminate()
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        proc.stderr.close()
