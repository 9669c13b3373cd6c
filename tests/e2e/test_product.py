"""The real product: the real Bun, the built local web app and the real privacy
engine from the development tree, with a fresh home directory."""

import json
import os
import sqlite3
import urllib.request
from pathlib import Path

import pytest

from conftest import IDENTIFIER, TRIPLE, App, _group_members, wait_for

SOURCE = Path(os.environ.get("TESSARYN_SOURCE_DIR", Path(__file__).resolve().parents[2]))
SERVER = SOURCE / "src-shell/resources/nextjs/apps/local/server.js"
BUN = SOURCE / f"src-shell/binaries/bun-{TRIPLE}"

pytestmark = pytest.mark.skipif(not SERVER.exists() or not BUN.exists(),
                                reason="the local web app is not built (make run builds it)")


class SourceTree:
    """The repository itself as the working directory, with a fresh home."""

    def __init__(self, tmp: Path):
        self.root = SOURCE
        self.home = tmp / "home"
        self.home.mkdir()
        self.log = tmp
        self.db = self.home / ".local/share" / IDENTIFIER / "tessaryn.db"


def test_window_lands_on_the_local_app_with_the_engine(tmp_path):
    tree = SourceTree(tmp_path)
    app = App(tree)
    try:
        app.wait_for_log("Pseudonymization service started on port", timeout=120)
        app.wait_for_log("Next.js is ready on port", timeout=60)
        port = int(app.output.split("Next.js is ready on port ")[1].split()[0])

        # The page in the window records its visit through the app's API.
        def visits():
            if not tree.db.exists():
                return None
            with sqlite3.connect(tree.db) as db:
                try:
                    return db.execute("select path from visits").fetchall()
                except sqlite3.OperationalError:
                    return None
        assert wait_for(visits, timeout=60, what="the page's visit in the database") == [("/",)]

        request = urllib.request.Request(
            f"http://127.0.0.1:{port}/api/pseudonymize",
            data=json.dumps({"text": "Mail ada@example.com or call +44 20 7946 0958"}).encode(),
            headers={"Content-Type": "application/json"}, method="POST")
        with urllib.request.urlopen(request, timeout=30) as response:
            result = json.load(response)
        assert "ada@example.com" not in result["text"]
        assert "ada@example.com" in result["mapping"].values()

        pid_file = tree.home / ".cache" / IDENTIFIER / "server.pid"
        web_pid = int(pid_file.read_text())
        app.close_window()
        assert app.wait(30) == 0
        assert not pid_file.exists()
        engine_pid = int(app.output.split("Killing server process group (pid ")[2].split(")")[0])
        for pgid in (web_pid, engine_pid):
            wait_for(lambda: not _group_members(pgid), 10, f"process group {pgid} to end")
    finally:
        app.kill()
        print(app.output)
