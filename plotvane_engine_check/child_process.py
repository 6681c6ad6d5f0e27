"""Runs one child in a process group of its own and collects a bounded head and tail
of its output: both streams, cut at the markers the child writes before each
call, so that each call's output is known. Every process the child started,
directly or not, is ended with the child (or at its timeout), and what was
still running is reported: the check is a subreaper (on Linux), so that a
process that left the child's group, or its session, and whose parent
ended is still its descendant."""

import collections
import ctypes
import os
import re
import selectors
import signal
import subprocess
import time

# What the child writes to both streams before each call and after the last.
MARKER = re.compile(rb"\x1eplotvane-check:(\w+)\x1e\n")
MARKER_START = b"\x1eplotvane-check:"
MARKER_LONGEST = 40
TAIL_BYTES = 4096  # kept of the start and of the end of each call's output, on each stream
ALL_TAILS_BYTES = 4 * 1024 * 1024  # kept of all calls' output together; the oldest go first
READ_BYTES = 65536
READS_AT_ONCE = 64  # then the child's state and the clock are looked at again
POLL_SECONDS = 0.05


def marker(tag):
    """The marker that begins the output of the part tagged tag."""
    return MARKER_START + tag.encode("ascii") + b"\x1e\n"


class Tail:
    """The first and the last TAIL_BYTES of one part of one stream, and how
    much came: the head keeps what a sanitizer or a crash said first, the
    tail what came last."""

    def __init__(self):
        self.head = bytearray()
        self.data = bytearray()
        self.total = 0

    def add(self, chunk):
        self.total += len(chunk)
        room = TAIL_BYTES - len(self.head)
        if room > 0:
            self.head += chunk[:room]
            chunk = chunk[room:]
        self.data += chunk
        if len(self.data) > TAIL_BYTES:
            del self.data[:len(self.data) - TAIL_BYTES]

    def text(self):
        head = self.head.decode("utf-8", "replace")
        shown = self.data.decode("utf-8", "replace")
        left_out = self.total - len(self.head) - len(self.data)
        if left_out > 0:
            return "{}\n[{} bytes between these not kept]\n{}".format(head, left_out, shown)
        return head + shown


class StreamTails:
    """One stream's output, a Tail for each part the markers begin: "load"
    before the first call, then the number of each call, then "exit"."""

    def __init__(self):
        self.parts = collections.OrderedDict([("load", Tail())])
        self.current = "load"
        self.pending = b""  # the start of a marker that may go on in the next chunk
        self.dropped = False

    def add(self, chunk):
        data = self.pending + chunk
        self.pending = b""
        position = 0
        for found in MARKER.finditer(data):
            self._append(data[position:found.start()])
            self.current = found.group(1).decode("ascii")
            self.parts.setdefault(self.current, Tail())
            self._bound()
            position = found.end()
        rest = data[position:]
        cut = rest.rfind(MARKER_START[:1])
        if cut >= 0 and len(rest) - cut < MARKER_LONGEST and MARKER_START.startswith(rest[cut:cut + 16]):
            rest, self.pending = rest[:cut], rest[cut:]
        self._append(rest)

    def finish(self):
        self._append(self.pending)
        self.pending = b""

    def _append(self, data):
        if data:
            self.parts[self.current].add(data)

    def _bound(self):
        """Drops the oldest parts while the parts together may hold more than
        ALL_TAILS_BYTES."""
        while len(self.parts) * 2 * TAIL_BYTES > ALL_TAILS_BYTES:
            self.parts.popitem(last=False)
            self.dropped = True

    def text(self, tag):
        tail = self.parts.get(tag)
        return tail.text() if tail is not None else ""

    def all_text(self):
        return "".join(tail.text() for tail in self.parts.values())


class Ending:
    """How the child ended: its status (None when it ran out of time), its
    two streams and the processes of its group still running after it."""

    def __init__(self, pid, status, timed_out, stdout, stderr, left_over):
        self.pid, self.status, self.timed_out = pid, status, timed_out
        self.stdout, self.stderr = stdout, stderr
        self.left_over = left_over


PR_SET_CHILD_SUBREAPER = 36
ENDING_ROUNDS = 20  # of ending what runs, while it goes on starting processes


def become_subreaper():
    """Makes this process the parent of every orphan among its descendants;
    true when it is one."""
    try:
        prctl = ctypes.CDLL(None, use_errno=True).prctl
    except (OSError, AttributeError):
        return False
    prctl.argtypes = [ctypes.c_int, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong]
    return prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0


def processes():
    """{pid: (parent, group, state, name)} of every process, read from /proc."""
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/{}/stat".format(entry), encoding="utf-8", errors="replace") as stat_file:
                stat = stat_file.read()
        except OSError:
            continue
        name_end = stat.rfind(")")
        fields = stat[name_end + 2:].split()
        if len(fields) > 2:
            found[int(entry)] = (int(fields[1]), int(fields[2]), fields[0], stat[stat.find("(") + 1:name_end])
    return found


def left_running(group):
    """(pid, name) of each process still running, not a zombie, that is in
    the child's process group or descends from this process."""
    table = processes()
    me = os.getpid()

    def descends(pid):
        seen = set()
        while pid in table and pid not in seen:
            seen.add(pid)
            pid = table[pid][0]
            if pid == me:
                return True
        return False

    return [(pid, name) for pid, (_, member_of, state, name) in sorted(table.items())
            if pid != me and state != "Z" and (member_of == group or descends(pid))]


def reap_orphans(child):
    """Collects the ends of the descendants handed to this process, which
    are its children now; the child itself is waited for by subprocess."""
    me = os.getpid()
    for pid, (parent, _, state, _) in processes().items():
        if parent == me and state == "Z" and pid != child:
            try:
                os.waitpid(pid, os.WNOHANG)
            except ChildProcessError:
                pass


def end_group(group):
    try:
        os.killpg(group, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass


def end_all(group):
    """Ends the child's group and every descendant of this process, again
    while some are left (a process may start another as it is ended)."""
    for _ in range(ENDING_ROUNDS):
        end_group(group)
        running = left_running(group)
        if not running:
            break
        for pid, _ in running:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass  # ended meanwhile, or not this user's to end
        time.sleep(POLL_SECONDS)
    reap_orphans(group)


def run_child(command, cwd, environment, timeout):
    """Runs command and returns its Ending; never waits for the end of output
    that a left-over process holds open."""
    child = subprocess.Popen(command, cwd=cwd, env=environment, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
    tails = {child.stdout: StreamTails(), child.stderr: StreamTails()}
    selector = selectors.DefaultSelector()
    for stream in tails:
        os.set_blocking(stream.fileno(), False)
        selector.register(stream, selectors.EVENT_READ)
    deadline = time.monotonic() + timeout
    timed_out = False
    try:
        while child.poll() is None:
            if time.monotonic() >= deadline:
                timed_out = True
                end_all(child.pid)
                child.wait()
                break
            read_ready(selector, tails, POLL_SECONDS)
        read_ready(selector, tails, 0)  # what the child wrote before it ended
        left_over = [] if timed_out else left_running(child.pid)
        end_all(child.pid)
    finally:
        selector.close()
        for stream in tails:
            stream.close()
        if child.poll() is None:
            child.kill()
            child.wait()
    for stream_tails in tails.values():
        stream_tails.finish()
    return Ending(child.pid, None if timed_out else child.returncode, timed_out, tails[child.stdout],
                  tails[child.stderr], left_over)


def read_ready(selector, tails, wait):
    """Reads what is ready on either stream, until nothing is (after wait)
    or READS_AT_ONCE reads were made."""
    for _ in range(READS_AT_ONCE):
        ready = [key for key, _ in selector.select(wait) if key.fileobj in tails]
        if not ready:
            return
        for key in ready:
            try:
                chunk = os.read(key.fileobj.fileno(), READ_BYTES)
            except BlockingIOError:
                continue
            if chunk:
                tails[key.fileobj].add(chunk)
            else:
                selector.unregister(key.fileobj)
        wait = 0
