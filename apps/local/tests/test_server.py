"""The built local app under Bun, talking to a real privacy engine.

Needs the build output and Bun:

    scripts/install-bun && npm run build:nextjs
    python3 -m pytest apps/local/tests
"""

import json
import os
import platform
import selectors
import socket
import sqlite3
import subprocess
import threading
import time
import urllib.error
import urllib.request
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[3]
SERVER = ROOT / "src-shell" / "resources" / "nextjs" / "apps" / "local" / "server.js"
ENGINE = ROOT / "src-shell" / "resources" / "pseudonymization"
TRIPLE = {"x86_64": "x86_64-unknown-linux-gnu", "aarch64": "aarch64-unknown-linux-gnu"}.get(platform.machine(), "")
BUN = ROOT / "src-shell" / "binaries" / f"bun-{TRIPLE}"
PYTHON = "/usr/bin/python3"

pytestmark = pytest.mark.skipif(
    not (SERVER.is_file() and BUN.is_file()),
    reason="needs scripts/install-bun and npm run build:nextjs first",
)


def listening_socket():
    sock = socket.socket()
    sock.bind(("127.0.0.1", 0))
    sock.listen()
    return sock


def free_port():
    # The app's server takes a port number, not a socket: ask the kernel for
    # a free one.
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


def request(base, method, path, body=None, headers=None):
    data = None if body is None else (body if isinstance(body, bytes) else json.dumps(body).encode())
    req = urllib.request.Request(
        base + path, data=data, method=method, headers={"content-type": "application/json", **(headers or {})}
    )
    try:
        with urllib.request.urlopen(req, timeout=30) as resp:
            raw, status = resp.read(), resp.status
    except urllib.error.HTTPError as err:
        raw, status = err.read(), err.code
    try:
        return status, json.loads(raw)
    except ValueError:
        return status, raw.decode()


def stop(proc):
    proc.terminate()
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def wait_for_output(proc, marker, deadline_s=60):
    """Reads proc's stdout until marker shows up; then keeps draining it."""
    deadline = time.monotonic() + deadline_s
    fd = proc.stdout.fileno()
    seen = b""
    with selectors.DefaultSelector() as sel:
        sel.register(fd, selectors.EVENT_READ)
        while marker not in seen:
            remaining = deadline - time.monotonic()
            if remaining <= 0 or not sel.select(remaining):
                raise AssertionError(f"no {marker!r} within {deadline_s}s:\n{seen.decode(errors='replace')}")
            chunk = os.read(fd, 65536)
            if not chunk:
                raise AssertionError(f"exited with {proc.wait()} before {marker!r}:\n{seen.decode(errors='replace')}")
            seen += chunk
    # Keep reading so that the server never blocks on a full pipe.
    threading.Thread(target=proc.stdout.read, daemon=True).start()


def start_app(tmp_path, engine_url):
    port = free_port()
    env = {k: v for k, v in os.environ.items() if k != "PSEUDONYMIZATION_SERVICE_URL"}
    env.update(PORT=str(port), HOSTNAME="127.0.0.1", DB_PATH=str(tmp_path / "data" / "app.db"), NEXT_TELEMETRY_DISABLED="1")
    if engine_url is not None:
        env["PSEUDONYMIZATION_SERVICE_URL"] = engine_url
    proc = subprocess.Popen(
        [str(BUN), str(SERVER)], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT
    )
    try:
        wait_for_output(proc, b"Ready")  # printed once the server listens
    except BaseException:
        stop(proc)
        raise
    return proc, f"http://127.0.0.1:{port}"


@pytest.fixture(scope="module")
def engine_url():
    sock = listening_socket()
    proc = subprocess.Popen(
        [PYTHON, "-m", "uvicorn", "main:app", "--fd", str(sock.fileno()), "--log-level", "warning"],
        cwd=ENGINE,
        pass_fds=[sock.fileno()],
    )
    url = f"http://127.0.0.1:{sock.getsockname()[1]}"
    sock.close()
    try:
        # The socket already listens, so this waits in its queue until the
        # engine has started, instead of being refused.
        assert request(url, "GET", "/health") == (200, {"status": "ok"})
        yield url
    finally:
        stop(proc)


@pytest.fixture(scope="module")
def app(tmp_path_factory, engine_url):
    tmp = tmp_path_factory.mktemp("app")
    proc, base = start_app(tmp, engine_url)
    yield base, tmp / "data" / "app.db"
    stop(proc)


def test_page_is_served(app):
    base, _ = app
    status, html = request(base, "GET", "/")
    assert status == 200
    assert "Pseudonymize" in html and "<script" in html


def test_pseudonymize_history_and_visits(app):
    base, db = app
    assert request(base, "GET", "/api/health") == (200, {"ok": True, "engine": "connected"})

    status, first = request(base, "POST", "/api/pseudonymize", {"text": "Mail ann@example.com, tel. 030 1234567"})
    assert status == 200
    assert first["text"] == "Mail <EMAIL_1>, tel. <PHONE_1>"
    assert first["mapping"] == {"<EMAIL_1>": "ann@example.com", "<PHONE_1>": "030 1234567"}

    status, second = request(
        base, "POST", "/api/pseudonymize", {"text": "bob@example.com, ann@example.com", "session_id": first["session_id"]}
    )
    assert status == 200
    assert second == {
        "text": "<EMAIL_2>, <EMAIL_1>",
        "mapping": {"<EMAIL_2>": "bob@example.com", "<EMAIL_1>": "ann@example.com"},
        "session_id": first["session_id"],
    }

    status, history = request(base, "GET", "/api/history")
    assert status == 200
    assert [item["text"] for item in history["items"]][:2] == [second["text"], first["text"]]
    assert history["items"][1]["original"] == "Mail ann@example.com, tel. 030 1234567"

    status, visit = request(base, "POST", "/api/visits", {"path": "/"})
    assert status == 201 and visit["path"] == "/"
    status, visits = request(base, "GET", "/api/visits")
    assert status == 200 and visits["items"][0]["id"] == visit["id"]

    with sqlite3.connect(db) as conn:
        assert conn.execute("SELECT id, path FROM visits WHERE id = ?", (visit["id"],)).fetchone() == (visit["id"], "/")
        assert conn.execute("SELECT COUNT(*) FROM pseudonymizations").fetchone()[0] >= 2


@pytest.mark.parametrize(
    "method,path,body,headers,status",
    [
        ("POST", "/api/pseudonymize", b"not json", {}, 400),
        ("POST", "/api/pseudonymize", {"text": ""}, {}, 400),
        ("POST", "/api/pseudonymize", {"text": 42}, {}, 400),
        ("POST", "/api/pseudonymize", {"text": "x", "session_id": "../x"}, {}, 400),
        ("POST", "/api/visits", {"path": "http://elsewhere/"}, {}, 400),
        ("GET", "/api/pseudonymize", None, {}, 405),
        # what a web page in some browser on this machine could send
        ("GET", "/api/history", None, {"Host": "attacker.example:80"}, 403),
        ("POST", "/api/visits", {"path": "/"}, {"Origin": "http://attacker.example"}, 403),
        ("POST", "/api/pseudonymize", {"text": "x"}, {"Origin": "http://localhost:1"}, 403),
    ],
)
def test_rejects_bad_requests(app, method, path, body, headers, status):
    assert request(app[0], method, path, body, headers)[0] == status


def test_accepts_same_origin_and_plain_curl_style_posts(app):
    base, _ = app
    origin = {"Origin": base}
    assert request(base, "POST", "/api/visits", {"path": "/x"}, origin)[0] == 201
    form = {"content-type": "application/x-www-form-urlencoded"}  # curl -d without -H
    assert request(base, "POST", "/api/visits", {"path": "/y"}, form)[0] == 201


@pytest.mark.parametrize("engine", ["unset", "not-http", "nobody-listening"])
def test_engine_unavailable(tmp_path, engine):
    url = {"unset": None, "not-http": "ftp://127.0.0.1:21", "nobody-listening": f"http://127.0.0.1:{free_port()}"}[engine]
    proc, base = start_app(tmp_path, url)
    try:
        assert request(base, "GET", "/api/health") == (200, {"ok": True, "engine": "unavailable"})
        status, body = request(base, "POST", "/api/pseudonymize", {"text": "ann@example.com"})
        assert status == 503 and body["error"] == "privacy engine unavailable"
        assert request(base, "GET", "/api/history") == (200, {"items": []})
    finally:
        stop(proc)
