"""The installed application: `cmake --install` into a temporary prefix, run
through its launcher symlink from an unrelated working directory."""

import os
import sqlite3
import subprocess
from pathlib import Path

import pytest

from conftest import IDENTIFIER, App, _group_members, wait_for
from test_product import BUN, SERVER

BUILD = Path(os.environ.get("TESSARYN_BUILD_DIR", Path(__file__).resolve().parents[2] / "build"))

pytestmark = pytest.mark.skipif(not SERVER.exists() or not BUN.exists(),
                                reason="the local web app is not built (make run builds it)")


class Installed:
    def __init__(self, tmp: Path):
        self.prefix = tmp / "prefix"
        subprocess.run(["cmake", "--install", str(BUILD), "--prefix", str(self.prefix)],
                       check=True, stdout=subprocess.DEVNULL)
        self.root = tmp / "elsewhere"  # the working directory: no development tree here
        self.root.mkdir()
        self.home = tmp / "home"
        self.home.mkdir()
        self.log = tmp
        self.app_dir = self.prefix / "lib/tessaryn-vanta-desktop"


def test_layout(tmp_path):
    installed = Installed(tmp_path)
    launcher = installed.prefix / "bin/tessaryn-vanta-desktop"
    assert launcher.is_symlink() and launcher.resolve() == installed.app_dir / "tessaryn-vanta-desktop"
    for path in ("bun", "resources/nextjs/apps/local/server.js", "resources/pseudonymization/main.py",
                 "resources/pseudonymization/pyproject.toml", "resources/python/uv", "resources/python/bin/python3"):
        assert (installed.app_dir / path).exists(), path
    assert not (installed.app_dir / "resources/pseudonymization/tests").exists()
    for size in ("32x32", "128x128", "256x256", "512x512"):
        assert (installed.prefix / f"share/icons/hicolor/{size}/apps/{IDENTIFIER}.png").exists()
    entry = (installed.prefix / f"share/applications/{IDENTIFIER}.desktop").read_text()
    assert f"Exec={launcher}" in entry and f"StartupWMClass={IDENTIFIER}" in entry
    subprocess.run(["desktop-file-validate", str(installed.prefix / f"share/applications/{IDENTIFIER}.desktop")],
                   check=True)


def test_runs_from_anywhere_through_the_launcher(tmp_path, monkeypatch):
    installed = Installed(tmp_path)
    monkeypatch.setenv("TESSARYN_EXECUTABLE", str(installed.prefix / "bin/tessaryn-vanta-desktop"))
    import conftest
    monkeypatch.setattr(conftest, "EXECUTABLE", os.environ["TESSARYN_EXECUTABLE"])
    app = App(installed)
    try:
        app.wait_for_log(f'Resolved bun binary: "{installed.app_dir / "bun"}"', timeout=120)
        app.wait_for_log(f'Starting Next.js from "{installed.app_dir / "resources/nextjs/apps/local/server.js"}"')
        app.wait_for_log("Next.js is ready on port", timeout=60)
        assert "Pseudonymization service started on port" in app.output
        db = installed.home / ".local/share" / IDENTIFIER / "tessaryn.db"

        def visited():
            try:
                with sqlite3.connect(db) as c:
                    return c.execute("select count(*) from visits").fetchone()[0]
            except sqlite3.OperationalError:
                return 0
        wait_for(visited, timeout=60, what="the window's visit")
        web_pid = int((installed.home / ".cache" / IDENTIFIER / "server.pid").read_text())
        app.close_window()
        assert app.wait(30) == 0
        wait_for(lambda: not _group_members(web_pid), 10, "the web server to end")
    finally:
        app.kill()
        print(app.output)
