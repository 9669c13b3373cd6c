"""Stand-ins for the application's servers, in the manner of the end-to-end
tests' fakes (tests/e2e/fakes.py), for a launch where both servers bind at
once: a web server in place of Bun that serves one page, and a privacy engine
in place of the virtual environment's interpreter. Each writes a record with
its pid, process group and the wall time at which it was listening to
$FAKE_LOG/<name>.json."""

FAKE_WEB = r'''#!/usr/bin/python3
import http.server, json, os, time
page = open(os.environ["BENCH_WEB_PAGE"]).read()
report = os.environ.get("TESSARYN_BENCH_REPORT")
if report:
    with open(os.environ["BENCH_REPORT_JS"]) as f:
        script = f.read()
    page = page.replace("<!--report-->", "<script>" + script + "(" + json.dumps(report) + ");</script>")
body = page.encode()
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if self.path != "/":
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer((os.environ["HOSTNAME"], int(os.environ["PORT"])), Handler)
with open(os.path.join(os.environ["FAKE_LOG"], "web.json"), "w") as f:
    json.dump({"pid": os.getpid(), "pgrp": os.getpgrp(), "bound": time.time()}, f)
server.serve_forever()
'''

FAKE_ENGINE = r'''#!/usr/bin/python3
import json, os, socket, sys, time
server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", int(sys.argv[sys.argv.index("--port") + 1])))
server.listen()
with open(os.path.join(os.environ["FAKE_LOG"], "engine.json"), "w") as f:
    json.dump({"pid": os.getpid(), "pgrp": os.getpgrp(), "bound": time.time()}, f)
while True:
    conn, _ = server.accept()
    conn.close()
'''

# The local web app's page as the stand-in serves it; the report script goes
# in place of the marker.
WEB_PAGE = """<!DOCTYPE html>
<html lang="en">
<head>
  <meta charset="UTF-8">
  <meta name="viewport" content="width=device-width, initial-scale=1.0">
  <title>Local app</title>
  <style>
    body { margin: 0; font-family: system-ui, sans-serif; background: #fafafa; color: #222; }
    main { max-width: 720px; margin: 48px auto; padding: 0 24px; }
    textarea { width: 100%; height: 160px; font: inherit; }
    button { margin-top: 12px; padding: 8px 16px; font: inherit; }
  </style>
</head>
<body>
  <main>
    <h1>Pseudonymize</h1>
    <p>Paste text; personal data is replaced by placeholders.</p>
    <textarea placeholder="Text"></textarea>
    <button>Pseudonymize</button>
  </main>
  <!--report-->
</body>
</html>
"""
