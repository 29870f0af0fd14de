"""The processes a lab runs, as the tests see them: Proc reads a process's
output line by line while it runs (text lines and the JSON event lines of
sorter-sim and nstools.py), Sniffer filters the packets nstools.py sniff
reports.  Nothing here starts a process: Netns.start() does, in netsafety.
"""
import json
import os
import queue
import signal
import subprocess
import threading
import time

# The packet type of a packet this host sends, as a packet socket reports it.
PACKET_OUTGOING = 4


class Proc:
    """A process running in a lab namespace, its output read line by line; an
    error stream that is a terminal is kept as the bytes written to it."""

    def __init__(self, name, argv, popen, crlf=False, terminal=None):
        self.name = name
        self.argv = argv
        self.popen = popen
        self.pid = popen.pid
        self.started = time.monotonic()
        self.ended = None
        self.out = []          # (monotonic time, line) for every stdout line read
        self.err = []
        self._terminal_fd = terminal  # the pseudo-terminal's controlling side
        self._terminal_bytes = []
        self._outq = queue.Queue()
        self._readers = []
        self._stream_readers = {}  # "stdout" and "stderr": the thread reading each
        if popen.stdout is not None:
            self._stream_readers["stdout"] = threading.Thread(
                target=self._read, args=(popen.stdout, self.out, self._outq, crlf), daemon=True)
            self._readers.append(self._stream_readers["stdout"])
        if popen.stderr is not None:
            self._stream_readers["stderr"] = threading.Thread(
                target=self._read, args=(popen.stderr, self.err, None, crlf), daemon=True)
            self._readers.append(self._stream_readers["stderr"])
        if terminal is not None:
            self._readers.append(threading.Thread(target=self._read_terminal, daemon=True))
        for t in self._readers:
            t.start()

    def _read_terminal(self):
        while True:
            try:
                chunk = os.read(self._terminal_fd, 4096)
            except OSError:  # EIO: every copy of the program's side is closed
                break
            if not chunk:
                break
            self._terminal_bytes.append(chunk)

    @property
    def terminal(self):
        """What the process wrote to its terminal, as bytes."""
        return b"".join(self._terminal_bytes)

    def wait_terminal(self, pattern, timeout=5.0):
        """Wait until what the process wrote to its terminal matches `pattern`, a
        compiled bytes regex searched from the start; returns the match."""
        deadline = time.monotonic() + timeout
        while True:
            found = pattern.search(self.terminal)
            if found:
                return found
            if time.monotonic() > deadline or self.popen.poll() is not None:
                raise AssertionError("%s: %r not written to its terminal (status %r); "
                                     "terminal=%r stdout=%r" % (self.name, pattern.pattern,
                                                                self.popen.poll(), self.terminal,
                                                                self.stdout))
            time.sleep(0.02)

    @staticmethod
    def _read(pipe, store, q, crlf):
        for raw in iter(pipe.readline, b""):
            if crlf and raw.endswith(b"\r\n"):
                # A Windows program's text streams end lines with CR LF.
                raw = raw[:-2] + b"\n"
            item = (time.monotonic(), raw.decode("utf-8", "replace"))
            store.append(item)
            if q is not None:
                q.put(item)
        if q is not None:
            q.put(None)

    # -- stdout, as it arrives -------------------------------------------------
    def next_line(self, timeout):
        """Next stdout line, or None at end of output; raises TimeoutError."""
        try:
            item = self._outq.get(timeout=max(0.0, timeout))
        except queue.Empty:
            raise TimeoutError("%s: no output line within %.1f s; so far stdout=%r stderr=%r"
                               % (self.name, timeout, self.stdout, self.stderr))
        if item is None:
            self._outq.put(None)
            return None
        return item[1]

    def wait_line(self, match, timeout=5.0):
        """Consume stdout lines until one matches (a str is compared with the line
        without its newline, a compiled regex is searched); returns that line."""
        deadline = time.monotonic() + timeout
        while True:
            line = self.next_line(deadline - time.monotonic())
            if line is None:
                raise AssertionError("%s ended (status %r) before printing %r; stdout=%r stderr=%r"
                                     % (self.name, self.popen.poll(), getattr(match, "pattern", match),
                                        self.stdout, self.stderr))
            if isinstance(match, str):
                if line.rstrip("\n") == match:
                    return line
            elif match.search(line):
                return line

    def wait_text(self, text, timeout=5.0, stream="stdout"):
        """Wait until stdout (or, with stream="stderr", stderr) holds `text`
        anywhere; lines read are not consumed.  The two streams are read by
        threads of their own, so a line a program wrote to one before the
        other can still arrive after it."""
        deadline = time.monotonic() + timeout
        reader = self._stream_readers[stream]
        while text not in getattr(self, stream):
            if time.monotonic() > deadline or (self.popen.poll() is not None and not reader.is_alive()
                                               and text not in getattr(self, stream)):
                raise AssertionError("%s: %r not printed on %s (status %r); stdout=%r stderr=%r"
                                     % (self.name, text, stream, self.popen.poll(), self.stdout,
                                        self.stderr))
            time.sleep(0.02)

    @property
    def stdout(self):
        return "".join(l for _, l in list(self.out))

    @property
    def stderr(self):
        return "".join(l for _, l in list(self.err))

    # -- JSON lines (sorter-sim, nstools) ------------------------------------------
    def events(self, name=None):
        found = []
        for _, line in list(self.out):
            try:
                obj = json.loads(line)
            except ValueError:
                continue
            if isinstance(obj, dict) and (name is None or obj.get("event") == name):
                found.append(obj)
        return found

    def wait_event(self, name, timeout=5.0, where=None, count=1):
        """Wait until `count` events called `name` (passing `where`) have been
        printed; returns them all."""
        deadline = time.monotonic() + timeout
        while True:
            hits = [e for e in self.events(name) if where is None or where(e)]
            if len(hits) >= count:
                return hits
            if time.monotonic() > deadline:
                raise AssertionError("%s: %d of %d %r events within %.1f s; status %r; stderr=%r; "
                                     "last stdout=%r" % (self.name, len(hits), count, name, timeout,
                                                          self.popen.poll(), self.stderr[-2000:],
                                                          self.stdout[-2000:]))
            if self.popen.poll() is not None and not self._readers[0].is_alive():
                hits = [e for e in self.events(name) if where is None or where(e)]
                if len(hits) >= count:
                    return hits
                raise AssertionError("%s ended (status %r) after %d of %d %r events; stderr=%r"
                                     % (self.name, self.popen.returncode, len(hits), count, name,
                                        self.stderr[-2000:]))
            time.sleep(0.02)

    # -- life cycle ------------------------------------------------------------------
    def running(self):
        return self.popen.poll() is None

    def send_signal(self, sig):
        if self.popen.poll() is None:
            self.popen.send_signal(sig)

    def finish(self, timeout=5.0):
        """Wait for the process to end by itself; returns its status."""
        try:
            self.popen.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError("%s still running after %.1f s; stdout=%r stderr=%r"
                                 % (self.name, timeout, self.stdout, self.stderr))
        self._after_exit()
        return self.popen.returncode

    def stop(self, sig=signal.SIGINT, timeout=5.0):
        """Signal the process and wait for it; kills it if it does not end."""
        self.send_signal(sig)
        try:
            self.popen.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.kill()
        self._after_exit()
        return self.popen.returncode

    def kill(self):
        if self.popen.poll() is None:
            try:
                self.popen.kill()
            except ProcessLookupError:
                pass
        try:
            self.popen.wait(timeout=5)
        except subprocess.TimeoutExpired:
            pass
        self._after_exit()

    def _after_exit(self):
        if self.ended is None:
            self.ended = time.monotonic()
        for t in self._readers:
            t.join(timeout=2)
        if self._terminal_fd is not None and not self._readers[-1].is_alive():
            os.close(self._terminal_fd)
            self._terminal_fd = None
        for pipe in (self.popen.stdin, self.popen.stdout, self.popen.stderr):
            if pipe is not None:
                try:
                    pipe.close()
                except OSError:
                    pass

    @property
    def elapsed(self):
        return (self.ended or time.monotonic()) - self.started


class Sniffer:
    """nstools.py sniff: every IPv4 and ARP packet seen in a namespace."""

    def __init__(self, proc):
        self.proc = proc

    def packets(self, **match):
        """UDP packets whose fields equal the given ones (src=..., dst=..., dport=...)."""
        return [p for p in self.proc.events("packet")
                if p.get("proto") == 17 and "fragment_offset" not in p
                and all(p.get(k) == v for k, v in match.items())]

    def incoming(self, **match):
        """Packets that arrived from another namespace (not sent from this one)."""
        return [p for p in self.packets(**match) if p.get("pkttype") != PACKET_OUTGOING]

    def outgoing(self, **match):
        """Packets a process of this namespace sent, each with the interface it
        left by ("if")."""
        return [p for p in self.packets(**match) if p.get("pkttype") == PACKET_OUTGOING]

    def arp(self, **match):
        """ARP packets whose fields equal the given ones (op="request",
        target_ip=..., sender_mac=...)."""
        return [p for p in self.proc.events("arp") if all(p.get(k) == v for k, v in match.items())]

    def wait_packets(self, count=1, timeout=5.0, **match):
        deadline = time.monotonic() + timeout
        while True:
            hits = self.incoming(**match)
            if len(hits) >= count:
                return hits
            if time.monotonic() > deadline:
                raise AssertionError("sniffer in %s: %d of %d packets matching %r within %.1f s"
                                     % (self.proc.name, len(hits), count, match, timeout))
            time.sleep(0.02)
