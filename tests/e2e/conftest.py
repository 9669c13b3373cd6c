"""Runs the real executable in a real window (under the Xvfb that ctest
starts) from a temporary development tree of fake servers and tools."""

import json
import os
import signal
import subprocess
import time
from pathlib import Path

import pytest

import fakes

EXECUTABLE = os.environ.get("TESSARYN_EXECUTABLE", "")
TRIPLE = os.environ.get("TESSARYN_TARGET_TRIPLE", "x86_64-unknown-linux-gnu")
IDENTIFIER = "com.tessaryn.desktop"


def _write(path, text, mode=0o644):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)
    path.chmod(mode)


def _alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            state = f.read().rsplit(")", 1)[1].split()[0]
        return state not in ("Z", "X")
    except (FileNotFoundError, ProcessLookupError, IndexError):
        return False


def _group_members(pgid):
    members = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except (FileNotFoundError, ProcessLookupError):
            continue
        if int(fields[2]) == pgid and fields[0] not in ("Z", "X"):
            members.append(int(entry))
    return members


def wait_for(predicate, timeout=30.0, what="condition"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError(f"timed out waiting for {what}")


class Tree:
    """A working directory holding src-shell/ with fake resources."""

    def __init__(self, root: Path):
        self.root = root
        self.log = root / "fake-log"
        self.home = root / "home"
        self.data = self.home / ".local/share" / IDENTIFIER
        self.pid_file = self.home / ".cache" / IDENTIFIER / "server.pid"
        self.log.mkdir()
        self.home.mkdir()
        res = root / "src-shell/resources"
        _write(res / "nextjs/apps/local/server.js", "// served by the fake Bun\n")
        _write(res / "pseudonymization/pyproject.toml", "[project]\nname = 'engine'\n")
        _write(res / "pseudonymization/main.py", "app = None\n")
        _write(res / "python/uv", fakes.FAKE_UV, 0o755)
        _write(res / "python/bin/python3", "#!/bin/sh\nexit 0\n", 0o755)
        _write(root / f"src-shell/binaries/bun-{TRIPLE}", fakes.FAKE_BUN, 0o755)
        _write(self.log / "engine.py", fakes.FAKE_ENGINE, 0o755)

    def flag(self, name):
        (self.log / name).touch()

    def record(self, name):
        path = self.log / name
        return json.loads(path.read_text()) if path.exists() else None

    def lines(self, name):
        path = self.log / name
        return [json.loads(l) for l in path.read_text().splitlines()] if path.exists() else []


class App:
    """One run of the executable."""

    def __init__(self, tree: Tree, extra_env=None):
        self.tree = tree
        self.stderr_path = tree.log / f"app-{time.monotonic_ns()}.log"
        env = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "SENTRY_"))}
        env.update(HOME=str(tree.home), FAKE_LOG=str(tree.log),
                   TESSARYN_LOG="info,webshell=debug", **(extra_env or {}))
        self._stderr = open(self.stderr_path, "w")
        self.proc = subprocess.Popen([EXECUTABLE], cwd=tree.root, env=env,
                                     stdin=subprocess.DEVNULL, stdout=self._stderr, stderr=self._stderr)

    @property
    def output(self):
        return self.stderr_path.read_text(errors="replace")

    def wait_for_log(self, text, timeout=30.0):
        return wait_for(lambda: text in self.output, timeout, repr(text))

    def delivered(self, event):
        """Payloads of an event that reached a page listener, in order."""
        marker = f"event {event} delivered to window main: "
        return [json.loads(line.split(marker, 1)[1]) for line in self.output.splitlines() if marker in line]

    def close_window(self):
        """Asks the window to close, as the window manager's close button does.
        A request that arrives while the window is still settling can go
        unanswered, so it is repeated until the exit has begun."""
        for _ in range(10):
            self._send_close()
            try:
                wait_for(lambda: "Exit requested" in self.output or self.proc.poll() is not None, 1.0)
                return
            except AssertionError:
                pass
        raise AssertionError("the window did not close")

    def _send_close(self):
        from Xlib import X, display, protocol
        d = display.Display()
        wm_protocols = d.intern_atom("WM_PROTOCOLS")
        delete = d.intern_atom("WM_DELETE_WINDOW")

        def windows():
            found = []
            def walk(w):
                for child in w.query_tree().children:
                    try:
                        if child.get_wm_name() == "Tessaryn" and child.get_attributes().map_state == X.IsViewable:
                            found.append(child)
                    except Exception:
                        pass
                    walk(child)
            walk(d.screen().root)
            return found
        for w in wait_for(windows, what="the Tessaryn window"):
            event = protocol.event.ClientMessage(window=w, client_type=wm_protocols,
                                                 data=(32, [delete, X.CurrentTime, 0, 0, 0]))
            w.send_event(event)
        d.flush()
        d.close()

    def wait(self, timeout=30.0):
        try:
            return self.proc.wait(timeout)
        finally:
            self._stderr.close()

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


@pytest.fixture
def tree(tmp_path):
    t = Tree(tmp_path)
    apps = []
    t.launch = lambda **kw: apps.append(App(t, **kw)) or apps[-1]
    yield t
    for app in apps:
        app.kill()
        print(f"--- output of {app.stderr_path.name}\n{app.output}")  # shown when the test fails
    # Nothing a run started may outlive the test.
    for name in ("bun.json", "engine.json"):
        record = t.record(name)
        if record:
            for pid in _group_members(record["pgrp"]):
                os.kill(pid, signal.SIGKILL)


def group_gone(pgid, timeout=10.0):
    wait_for(lambda: not _group_members(pgid), timeout, f"process group {pgid} to end")
    return True
