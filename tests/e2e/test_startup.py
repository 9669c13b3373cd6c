"""A launch of the real executable against fake servers: progress on the start
page, the window landing on the local web app, and the servers stopped on exit."""

import os
import signal

from conftest import group_gone, wait_for


def web_requests(tree):
    return [r for r in tree.lines("requests.log") if r["path"] == "/"]


def test_first_and_later_launch(tree):
    app = tree.launch()
    wait_for(lambda: web_requests(tree), what="the window's request to the web server")
    bun = tree.record("bun.json")
    port = bun["env"]["PORT"]
    assert web_requests(tree)[0]["host"] == f"localhost:{port}"
    assert app.delivered("startup-status") == [
        "Installing privacy engine...", "Starting privacy engine...", "Starting server..."]
    engine = tree.record("engine.json")
    assert engine["argv"][1:] == ["-m", "uvicorn", "main:app", "--host", "127.0.0.1", "--port",
                                  engine["argv"][-1]]
    assert bun["env"]["PSEUDONYMIZATION_SERVICE_URL"] == f"http://127.0.0.1:{engine['argv'][-1]}"
    assert bun["argv"][1:] == [str(tree.root / "src-shell/resources/nextjs/apps/local/server.js")]
    assert bun["pgrp"] == bun["pid"] and engine["pgrp"] == engine["pid"]
    assert tree.pid_file.read_text() == str(bun["pid"])

    app.close_window()
    assert app.wait() == 0
    out = app.output
    assert out.index(f"Killing server process group (pid {bun['pid']})") < \
        out.index(f"Killing server process group (pid {engine['pid']})")
    group_gone(bun["pgrp"])
    group_gone(engine["pgrp"])
    assert not tree.pid_file.exists()

    again = tree.launch()
    wait_for(lambda: len(web_requests(tree)) >= 2, what="the second launch's request")
    assert again.delivered("startup-status") == ["Starting privacy engine...", "Starting server..."]
    assert len(tree.lines("uv.log")) == 2  # provisioned once
    again.proc.send_signal(signal.SIGTERM)
    assert again.wait() == 0
    assert "All services stopped" in again.output
    group_gone(tree.record("bun.json")["pgrp"])


def test_provisioning_fails(tree):
    tree.flag("uv.fail")
    app = tree.launch()
    wait_for(lambda: web_requests(tree), what="the window's request")
    assert app.delivered("startup-status") == ["Installing privacy engine...", "Starting server..."]
    assert "PSEUDONYMIZATION_SERVICE_URL" not in tree.record("bun.json")["env"]
    assert "Pseudonymization service failed to start: Failed to create Python venv. Continuing without it." \
        in app.output
    app.close_window()
    assert app.wait() == 0
    assert app.output.count("Killing server process group") == 1


def test_engine_never_answers(tree):
    tree.flag("engine.never-listen")
    app = tree.launch()
    wait_for(lambda: web_requests(tree), timeout=60, what="the window's request")
    engine = tree.record("engine.json")
    assert "Pseudonymization service did not become ready within 20 seconds" in app.output
    assert tree.record("bun.json")["env"]["PSEUDONYMIZATION_SERVICE_URL"] == \
        f"http://127.0.0.1:{engine['argv'][-1]}"
    app.proc.send_signal(signal.SIGTERM)
    assert app.wait() == 0
    group_gone(engine["pgrp"])


def test_web_server_never_answers(tree):
    tree.flag("bun.never-listen")
    app = tree.launch()
    app.wait_for_log("Next.js did not become ready within 10 seconds", timeout=60)
    port = tree.record("bun.json")["env"]["PORT"]
    app.wait_for_log("Sparkle: updater unavailable")
    assert not app.delivered("startup-error")
    assert "Startup failed" not in app.output
    app.proc.send_signal(signal.SIGTERM)
    assert app.wait() == 0
    assert f"Killing server process group (pid {tree.record('bun.json')['pid']})" in app.output
    assert port


def test_missing_server_script_reports_and_stops_engine(tree):
    (tree.root / "src-shell/resources/nextjs/apps/local/server.js").unlink()
    app = tree.launch()
    app.wait_for_log("Startup failed: server.js not found at")
    errors = wait_for(lambda: app.delivered("startup-error"), what="the startup-error event")
    script = tree.root / "src-shell/resources/nextjs/apps/local/server.js"
    assert errors == [f'Failed to start: server.js not found at "{script}". '
                      "Run `bun run build:nextjs` in apps/desktop first."]
    group_gone(tree.record("engine.json")["pgrp"])
    assert app.proc.poll() is None  # the application stays open
    app.close_window()
    assert app.wait() == 0


def test_orphan_of_a_killed_run_is_stopped_next_launch(tree):
    app = tree.launch()
    wait_for(lambda: web_requests(tree), what="the window's request")
    orphan = tree.record("bun.json")
    engine = tree.record("engine.json")
    app.proc.kill()
    app.wait()
    assert os.path.exists(tree.pid_file)
    second = tree.launch()
    second.wait_for_log(f"Found stale PID file with pid {orphan['pid']}, sending SIGKILL to process group")
    group_gone(orphan["pgrp"])
    wait_for(lambda: tree.record("bun.json")["pid"] != orphan["pid"], what="a new web server")
    second.proc.send_signal(signal.SIGTERM)
    assert second.wait() == 0
    os.killpg(engine["pgrp"], signal.SIGKILL)  # the engine has no PID file: a killed run leaves it


def test_update_check_once_after_five_seconds_and_not_when_quit_before(tree):
    quick = tree.launch()
    quick.wait_for_log("Setting up Python venv")
    quick.proc.send_signal(signal.SIGTERM)
    assert quick.wait() == 0
    assert "Sparkle" not in quick.output  # quit within the first 5 seconds: no check

    (tree.root / "src-shell/resources/nextjs/apps/local/server.js").unlink()
    failed = tree.launch()  # a failed start does not stop or delay the check
    failed.wait_for_log("Sparkle: updater unavailable (not running in a .app bundle)", timeout=30)
    assert "Startup failed" in failed.output
    failed.proc.send_signal(signal.SIGTERM)
    assert failed.wait() == 0
    assert failed.output.count("Sparkle:") == 1
