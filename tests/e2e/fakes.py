"""Fake tools for end-to-end runs: a Bun that serves HTTP, a uv, and a
privacy engine interpreter. Each records what it was given under FAKE_LOG."""

FAKE_BUN = r'''#!/usr/bin/python3
import http.server, json, os, signal, subprocess, sys
log = os.environ["FAKE_LOG"]
flag = lambda name: os.path.exists(os.path.join(log, "bun." + name))
with open(os.path.join(log, "bun.json"), "w") as f:
    json.dump({"argv": sys.argv, "env": dict(os.environ), "pid": os.getpid(), "pgrp": os.getpgrp()}, f)
if flag("exit-at-once"):
    sys.exit(3)
if flag("ignore-term"):
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
if flag("grandchildren"):
    for _ in range(2):
        subprocess.Popen(["sleep", "600"])
if flag("never-listen"):
    signal.pause()  # keeps its command line: it still looks like our server
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        with open(os.path.join(log, "requests.log"), "a") as f:
            f.write(json.dumps({"path": self.path, "host": self.headers.get("Host")}) + "\n")
        body = b"<!doctype html><title>local app</title><p>local app</p>"
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
        if flag("crash-after-ready"):
            os._exit(1)
    def log_message(self, *args):
        pass
http.server.ThreadingHTTPServer((os.environ["HOSTNAME"], int(os.environ["PORT"])), Handler).serve_forever()
'''

FAKE_UV = r'''#!/usr/bin/python3
import json, os, sys
log = os.environ["FAKE_LOG"]
with open(os.path.join(log, "uv.log"), "a") as f:
    f.write(json.dumps(sys.argv[1:]) + "\n")
if os.path.exists(os.path.join(log, "uv.hang")):
    with open(os.path.join(log, "uv.pid"), "w") as f:
        f.write(str(os.getpid()))
    os.execv("/bin/sleep", ["sleep", "600"])
if os.path.exists(os.path.join(log, "uv.fail")):
    sys.exit(1)
if sys.argv[1] == "venv":
    venv = sys.argv[-1]
    os.makedirs(os.path.join(venv, "bin"), exist_ok=True)
    open(os.path.join(venv, "pyvenv.cfg"), "w").close()
    with open(os.path.join(log, "engine.py")) as src, open(os.path.join(venv, "bin", "python3"), "w") as dst:
        dst.write(src.read())
    os.chmod(os.path.join(venv, "bin", "python3"), 0o755)
'''

FAKE_ENGINE = r'''#!/usr/bin/python3
import json, os, socket, sys, time
log = os.environ["FAKE_LOG"]
with open(os.path.join(log, "engine.json"), "w") as f:
    json.dump({"argv": sys.argv, "cwd": os.getcwd(), "pid": os.getpid(), "pgrp": os.getpgrp()}, f)
if os.path.exists(os.path.join(log, "engine.never-listen")):
    os.execv("/bin/sleep", ["sleep", "600"])
server = socket.socket()
server.bind(("127.0.0.1", int(sys.argv[sys.argv.index("--port") + 1])))
server.listen()
while True:
    conn, _ = server.accept()
    conn.close()
'''
