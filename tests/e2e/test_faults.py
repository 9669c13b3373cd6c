"""Fault paths of the real executable: repeated launches, kills at every
stage of start-up, misbehaving servers, unwritable directories. Whatever
happens, nothing of a run may outlive it unseen, and nothing is lost."""

import os
import signal

import pytest

from conftest import _alive, _group_members, group_gone, wait_for


def web_requests(tree):
    return [r for r in tree.lines("requests.log") if r["path"] == "/"]


def servers(tree):
    return [tree.record("bun.json")["pgrp"], tree.record("engine.json")["pgrp"]]


def test_thirty_launch_exit_cycles(tree):
    for cycle in range(30):
        app = tree.launch()
        wait_for(lambda: len(web_requests(tree)) > cycle, what=f"the window's request in cycle {cycle}")
        groups = servers(tree)
        if cycle % 2:
            app.proc.send_signal(signal.SIGTERM)
        else:
            app.close_window()
        assert app.wait() == 0
        for pgid in groups:
            group_gone(pgid)
        assert not tree.pid_file.exists()


@pytest.mark.parametrize("stage", ["before the web server spawn", "after the web server spawn", "after navigation"])
def test_killed_during_start_up_is_cleaned_up_next_launch(tree, stage):
    if stage == "before the web server spawn":
        tree.flag("uv.hang")
    elif stage == "after the web server spawn":
        tree.flag("bun.never-listen")
    app = tree.launch()
    if stage == "before the web server spawn":
        wait_for(lambda: (tree.log / "uv.pid").exists(), what="the provisioning step")
    elif stage == "after the web server spawn":
        wait_for(lambda: tree.pid_file.exists() and tree.record("bun.json"), what="the web server's PID file")
    else:
        wait_for(lambda: web_requests(tree), what="the window's request")
    first = tree.record("bun.json")
    app.proc.kill()
    app.wait()
    if stage == "before the web server spawn":
        os.kill(int((tree.log / "uv.pid").read_text()), signal.SIGKILL)
        (tree.log / "uv.hang").unlink()
        assert first is None
    engine = tree.record("engine.json")
    (tree.log / "bun.never-listen").unlink(missing_ok=True)

    seen = len(web_requests(tree))
    second = tree.launch()
    wait_for(lambda: len(web_requests(tree)) > seen, what="the next launch's request")
    if first:
        assert f"Found stale PID file with pid {first['pid']}" in second.output
        group_gone(first["pgrp"])
    second.proc.send_signal(signal.SIGTERM)
    assert second.wait() == 0
    for pgid in servers(tree):
        group_gone(pgid)
    if engine and _group_members(engine["pgrp"]):  # a killed run's engine has no PID file
        os.killpg(engine["pgrp"], signal.SIGKILL)


@pytest.mark.parametrize("behaviour", ["exit-at-once", "ignore-term", "grandchildren", "crash-after-ready"])
def test_misbehaving_web_server(tree, behaviour):
    tree.flag("bun." + behaviour)
    if behaviour == "ignore-term":
        tree.flag("bun.grandchildren")
    app = tree.launch()
    if behaviour == "exit-at-once":
        app.wait_for_log("Next.js did not become ready within 10 seconds", timeout=60)
    else:
        wait_for(lambda: web_requests(tree), what="the window's request")
    bun = tree.record("bun.json")
    if behaviour == "crash-after-ready":
        wait_for(lambda: not _alive(bun["pid"]), what="the web server's crash")
    assert app.proc.poll() is None  # the application keeps running
    app.close_window()
    assert app.wait() == 0
    group_gone(bun["pgrp"])
    group_gone(tree.record("engine.json")["pgrp"])


@pytest.mark.parametrize("unwritable", ["cache", "data"])
def test_unwritable_directories(tree, unwritable):
    blocked = tree.home / (".cache" if unwritable == "cache" else ".local/share")
    blocked.parent.mkdir(parents=True, exist_ok=True)
    blocked.write_text("not a directory")  # nothing can be created below it, even as root
    app = tree.launch()
    wait_for(lambda: web_requests(tree), what="the window's request")
    if unwritable == "data":
        assert "python-venv" in app.output  # the engine's provisioning failed or ran where it could
    app.close_window()
    assert app.wait() == 0
    for name in ("bun.json", "engine.json"):
        if tree.record(name):
            group_gone(tree.record(name)["pgrp"])
