"""Helpers of bench/run: processes from /proc, memory from pagemap and
smaps_rollup, the loopback listener that pages report their paint to, and the
private X server."""

import array
import ctypes
import http.server
import os
import re
import select
import signal
import statistics
import subprocess
import threading
import time
import urllib.parse
from collections import defaultdict
from datetime import datetime, timezone

PAGE_SIZE = os.sysconf("SC_PAGE_SIZE")
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
PFN_MASK = (1 << 55) - 1
PRESENT = 1 << 63


# ---- processes --------------------------------------------------------------

def stat(pid):
    """The fields of /proc/PID/stat after the command name (state first), or
    None when the process is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            text = f.read()
    except (FileNotFoundError, ProcessLookupError):
        return None
    return text.rsplit(")", 1)[1].split()


def alive(pid):
    fields = stat(pid)
    return fields is not None and fields[0] not in ("Z", "X")


def session_members(sid):
    """Live processes of a session: a program started with setsid and
    everything it started (none of them calls setsid)."""
    out = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        fields = stat(entry)
        if fields and fields[0] not in ("Z", "X") and int(fields[3]) == sid:
            out.append(int(entry))
    return sorted(out)


def group_of(pid):
    fields = stat(pid)
    return int(fields[2]) if fields else None


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def cpu_ticks(pid):
    """utime + stime of a process, in clock ticks (/proc/PID/stat)."""
    fields = stat(pid)
    return int(fields[11]) + int(fields[12]) if fields else None


def cpu_ns(pid):
    """CPU time of all threads of a process in ns (/proc/PID/task/*/schedstat)."""
    total = 0
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            try:
                with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                    total += int(f.read().split()[0])
            except OSError:
                pass
    except OSError:
        return None
    return total


def thread_cpu(pid):
    """{tid: (name, CPU ns)} of the threads of a process (schedstat)."""
    out = {}
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return out
    for task in tasks:
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                ns = int(f.read().split()[0])
            with open(f"/proc/{pid}/task/{task}/comm") as f:
                out[int(task)] = (f.read().strip(), ns)
        except OSError:
            pass
    return out


def become_subreaper():
    """Orphans of the programs started below come back to this process
    (PR_SET_CHILD_SUBREAPER), to be reaped instead of left as zombies."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(36, 1, 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "prctl(PR_SET_CHILD_SUBREAPER)")


def reap():
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


def wait_exited(pids, timeout):
    """Waits until every one of the processes has ended (exited, reaped or not).
    Returns the monotonic time of the last exit, or None on time-out."""
    fds = []
    for pid in pids:
        try:
            fds.append(os.pidfd_open(pid))
        except ProcessLookupError:
            pass
    poller = select.poll()
    for fd in fds:
        poller.register(fd, select.POLLIN)
    left = len(fds)
    deadline = time.monotonic() + timeout
    try:
        while left:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                return None
            for fd, _ in poller.poll(remaining * 1000):
                poller.unregister(fd)
                left -= 1
        return time.monotonic()
    finally:
        for fd in fds:
            os.close(fd)


def kill_session(sid):
    for pid in session_members(sid):
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


# ---- memory -----------------------------------------------------------------

def _resident_ranges(pid):
    """(start, end) of the mappings with resident pages, from smaps."""
    ranges = []
    current = None
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            if line[0] in "0123456789abcdef" and "-" in line.split(" ", 1)[0]:
                start, end = line.split(" ", 1)[0].split("-")
                current = (int(start, 16), int(end, 16))
            elif line.startswith("Rss:") and current and int(line.split()[1]) > 0:
                ranges.append(current)
    return ranges


CHUNK = 4096  # pagemap entries read at a time; chunks of absent pages are skipped whole


def _frames(pid):
    frames = set()
    with open(f"/proc/{pid}/pagemap", "rb") as pagemap:
        for start, end in _resident_ranges(pid):
            pagemap.seek(start // PAGE_SIZE * 8)
            left = (end - start) // PAGE_SIZE
            while left:
                data = pagemap.read(min(left, CHUNK) * 8)
                left -= len(data) // 8
                if not data.strip(b"\0"):
                    continue
                entries = array.array("Q")
                entries.frombytes(data)
                frames.update(e & PFN_MASK for e in entries if e & PRESENT)
    return frames


def rollup(pid, field):
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    return 0


def memory(pids):
    """Unique resident memory of a set of processes (each physical page once,
    from /proc/PID/pagemap; needs root for the frame numbers) and the sum of
    their anonymous proportional set sizes (smaps_rollup), in bytes."""
    frames = set()
    anon_pss = 0
    for pid in pids:
        try:
            frames |= _frames(pid)
            anon_pss += rollup(pid, "Pss_Anon")
        except (FileNotFoundError, ProcessLookupError):
            pass
    return len(frames) * PAGE_SIZE, anon_pss


# ---- the listener pages report to -------------------------------------------

class Listener:
    """A loopback HTTP listener on a port from the OS. A page reports with
    GET /r/<token>?event=paint&t=<performance.now()>&page=<location>; each
    report is kept with the monotonic and wall time of its arrival."""

    def __init__(self):
        self.reports = defaultdict(list)
        self.cond = threading.Condition()
        listener = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                arrived, wall = time.monotonic(), time.time()
                url = urllib.parse.urlsplit(self.path)
                query = dict(urllib.parse.parse_qsl(url.query))
                if url.path.startswith("/r/"):
                    with listener.cond:
                        listener.reports[url.path[3:]].append({
                            "mono": arrived, "wall": wall, "event": query.get("event"),
                            "t": float(query.get("t", "nan")), "page": query.get("page", "")})
                        listener.cond.notify_all()
                self.send_response(204)
                self.send_header("Access-Control-Allow-Origin", "*")
                self.end_headers()

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def url(self, token):
        return f"http://127.0.0.1:{self.server.server_address[1]}/r/{token}"

    def wait_paint(self, token, page_prefix, timeout, stop=None):
        """The first paint report of a page whose address starts with the
        prefix, or None on time-out or when stop() turns true."""
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                found = [r for r in self.reports[token]
                         if r["event"] == "paint" and r["page"].startswith(page_prefix)]
                if found:
                    return min(found, key=lambda r: r["mono"])
                remaining = deadline - time.monotonic()
                if remaining <= 0 or (stop and stop()):
                    return None
                self.cond.wait(min(remaining, 0.2))

    def close(self):
        self.server.shutdown()
        self.server.server_close()


# ---- X server ---------------------------------------------------------------

class Xvfb:
    """A private X server on a display number it picks itself."""

    def __init__(self):
        read, write = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
            pass_fds=[write], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        os.close(write)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(read, 16)
            if not chunk:
                raise RuntimeError("Xvfb did not start")
            number += chunk
        os.close(read)
        self.display = ":" + number.decode().strip()

    def close(self):
        self.proc.terminate()
        self.proc.wait()


# ---- the log's timeline -----------------------------------------------------

LOG_LINE = re.compile(r"^\[(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3})Z (\w+)\s*([^\]]*)\] (.*)$")


def log_records(text):
    """(wall time, target, message) of each record of the application's log."""
    out = []
    for line in text.splitlines():
        m = LOG_LINE.match(line)
        if m:
            when = datetime.strptime(m.group(1), "%Y-%m-%dT%H:%M:%S.%f").replace(tzinfo=timezone.utc)
            out.append((when.timestamp(), m.group(3).strip(), m.group(4)))
    return out


def first(records, pattern):
    for when, _, message in records:
        if re.search(pattern, message):
            return when
    return None


# ---- statistics -------------------------------------------------------------

def summary(values):
    values = [v for v in values if v is not None]
    if not values:
        return None
    return {"median": statistics.median(values), "min": min(values), "max": max(values), "n": len(values)}


class MapWatcher:
    """Notes when top-level windows are mapped on the X server (MapNotify on
    the root window), with the monotonic time of arrival: the moment a
    program's window is shown, seen the same way for every program."""

    def __init__(self, display):
        from Xlib import X
        from Xlib import display as xdisplay
        self._map_notify = X.MapNotify
        self.display = xdisplay.Display(display)
        self.display.screen().root.change_attributes(event_mask=X.SubstructureNotifyMask)
        self.display.sync()
        self.maps = []
        self.lock = threading.Lock()
        threading.Thread(target=self._loop, daemon=True).start()

    def _loop(self):
        while True:
            try:
                event = self.display.next_event()
            except Exception:
                return
            if event.type == self._map_notify and not event.override:
                with self.lock:
                    self.maps.append(time.monotonic())

    def first_after(self, since, until):
        with self.lock:
            found = [t for t in self.maps if since <= t <= until]
        return found[0] if found else None
