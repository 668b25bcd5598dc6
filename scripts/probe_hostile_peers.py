#!/usr/bin/env python3
"""Hostile peers against a running r7net serve on 127.0.0.1, for
scripts/probe-peers.sh: while they hold their connections, a fresh client
connects every 0.5 s and must have its echo within 2 s.

  probe_hostile_peers.py MODE PORT SERVER_PID

trickle:    128 peers announce a 100 MB frame, then send one byte every 6 s.
silent:     4,200 peers (from 127.0.1.1-10, 420 each) connect and send
            nothing.
memory:     32 peers send a 100 MB frame each and read the echo slowly
            (1 MiB every 100 ms); the server's peak resident memory is reported.
announce:   12 peers each send the 4-byte length of a 100 MB frame and
            nothing more; the probes alternate 1 KiB and 1 MiB requests, and
            the server's share of a core meanwhile is reported.
slowreader: 4 peers send a 100 MB frame each and read the echo at 4 MiB
            every 5 s.
budgetwait: against a 1 MiB budget, one peer sends 600 KiB of a 700 KiB
            frame and stalls while 8 others send 700 KiB frames that wait
            for the budget; the server's share of a core, and 1 KiB probes.
reannounce: 10 peers announce a 100 MB frame and send nothing, and connect
            again whenever the server closes them (run with a short
            deadline); 1 KiB and 1 MiB probes.
partial:    1,100 peers (from 127.0.1.1-4, 275 each) each send 60 KiB of a
            64 KiB frame and stall; 1 KiB and 1 MiB probes (run against the
            default budget and against one that the peers spend).
replywait:  against a 16 MiB budget, a peer sends a 12 MiB frame and does
            not read its echo, whose queued reply holds most of the budget,
            while 8 others send 3 MiB frames that wait for it, until the
            send time-out closes it; the server's share of a core over 12 s,
            1 KiB and 1 MiB probes meanwhile.
neighbours: on one network thread, a peer sends a 100 MB frame and reads
            its echo at 4 MiB every 5 s while 4 established neighbours ping
            with 1 KiB frames; their round trips, 1 KiB and 1 MiB probes.
replytrickle: on one network thread with a 2 s idle limit and a 64 MiB
            budget, 4 peers one after another send 16 MiB frames and read
            4 KiB of the echo every 1.5 s (below the minimum reply rate,
            within each idle window), their queued replies holding most of
            the budget, until the server closes them; 4 established
            neighbours' round trips, 1 KiB and 1 MiB probes.
proxyheader: on one network thread that takes PROXY headers from
            127.0.0.1, 4 peers from there send "PROXY " and stall, again
            whenever they are closed, while 4 established neighbours from
            127.0.0.2 ping with 1 KiB frames; their round trips and pings
            a second, new connections' times, 1 KiB and 1 MiB probes.
Every loop is bounded in time and count; traffic goes to loopback only
(127.0.0.1, and from 127.0.0.2 and 127.0.1.1-10).
"""
import os
import socket
import struct
import sys
import threading
import time

HOST = "127.0.0.1"
PROBE_SECONDS = 20
PROBE_EVERY = 0.5
PROBE_PATIENCE = 2.0


def frame(payload):
    return struct.pack("<I", len(payload) + 4) + payload


def connect(port, source=None):
    s = socket.create_connection((HOST, port), timeout=10,
                                 source_address=(source, 0) if source else None)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s


def receive_exactly(s, n):
    data = bytearray()
    while len(data) < n:
        chunk = s.recv(min(65536, n - len(data)))
        if not chunk:
            break
        data += chunk
    return bytes(data)


def probe_once(port, size=5, source=None):
    """Milliseconds until a fresh client had the echo of a size-byte
    payload, or None."""
    start = time.monotonic()
    try:
        s = socket.create_connection((HOST, port), timeout=PROBE_PATIENCE,
                                     source_address=(source, 0) if source else None)
        s.settimeout(max(0.01, PROBE_PATIENCE - (time.monotonic() - start)))
        message = frame(b"p" * size)
        s.sendall(message)
        ok = receive_exactly(s, len(message)) == message
        s.close()
    except OSError:
        return None
    elapsed = time.monotonic() - start
    return elapsed * 1000 if ok and elapsed <= PROBE_PATIENCE else None


def probe(port, stop):
    results = []
    end = time.monotonic() + PROBE_SECONDS
    while time.monotonic() < end:
        began = time.monotonic()
        results.append(probe_once(port))
        time.sleep(max(0.0, PROBE_EVERY - (time.monotonic() - began)))
    stop.set()
    answered = [r for r in results if r is not None]
    worst = max(answered) if answered else 0
    return "%d of %d probes answered within 2 s (worst %.0f ms)" % (len(answered), len(results), worst)


def probe_sizes(port, sizes, seconds=PROBE_SECONDS, source=None):
    """Probes of each size in turn for seconds; a line per size."""
    results = {size: [] for size in sizes}
    end = time.monotonic() + seconds
    turn = 0
    while time.monotonic() < end:
        began = time.monotonic()
        size = sizes[turn % len(sizes)]
        turn += 1
        results[size].append(probe_once(port, size, source))
        time.sleep(max(0.0, PROBE_EVERY - (time.monotonic() - began)))
    lines = []
    for size in sizes:
        answered = [r for r in results[size] if r is not None]
        worst = max(answered) if answered else 0
        lines.append("%d-byte requests: %d of %d answered within 2 s (worst %.0f ms)"
                     % (size, len(answered), len(results[size]), worst))
    return "; ".join(lines)


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def announce(port, server_pid):
    peers = [connect(port) for _ in range(12)]
    for s in peers:
        s.sendall(struct.pack("<I", 100000000))
    time.sleep(1)
    cpu0, wall0 = cpu_seconds(server_pid), time.monotonic()
    result = probe_sizes(port, [1024, 1 << 20])
    share = (cpu_seconds(server_pid) - cpu0) * 100 / (time.monotonic() - wall0)
    print("announce: 12 peers announce 100 MB and send nothing; %s; server %.0f%% of a core" % (result, share))
    for s in peers:
        s.close()


def budget_wait(port, server_pid):
    message = frame(b"w" * (700 * 1024 - 4))
    holder = connect(port)
    holder.sendall(message[:600 * 1024])
    time.sleep(0.5)
    waiting = [connect(port) for _ in range(8)]
    for s in waiting:
        s.setblocking(False)
        try:
            s.send(message)
        except OSError:
            pass
    time.sleep(1)
    cpu = CoreShare(server_pid)
    # A 1 MiB request could never fit this budget: the small ones only.
    result = probe_sizes(port, [1024], seconds=5)
    print("budgetwait: 8 peers wait for a 1 MiB budget held by a stalled one; server %.0f%% of a core over 5 s; %s"
          % (cpu.share(), result))
    for s in waiting + [holder]:
        s.close()


def slow_reader(port, stop, payload, done):
    try:
        s = connect(port)
        s.settimeout(60)
        s.sendall(frame(payload))
        left = len(payload) + 4
        while left > 0 and not stop.is_set():
            got = receive_exactly(s, min(4 << 20, left))
            if not got:
                break
            left -= len(got)
            stop.wait(5)
        if left == 0:
            done.append(1)
        s.close()
    except OSError:
        pass


def peak_resident_mb(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) // 1024
    return 0


def trickle(port, stop):
    peers = [connect(port) for _ in range(128)]
    for s in peers:
        s.sendall(struct.pack("<I", 100000000))
    while not stop.wait(6):
        for s in peers:
            try:
                s.send(b"t")
            except OSError:
                pass
    return peers


def silent(port, stop):
    peers = []
    for i in range(4200):
        try:
            # From ten addresses, each within the server's limit per peer.
            peers.append(connect(port, "127.0.1.%d" % (1 + i % 10)))
        except OSError:
            break
    return peers


def memory_peer(port, stop, payload, done):
    try:
        s = connect(port)
        s.settimeout(60)
        s.sendall(frame(payload))
        left = len(payload) + 4
        while left > 0 and not stop.is_set():
            chunk = s.recv(min(1 << 20, left))
            if not chunk:
                break
            left -= len(chunk)
            time.sleep(0.1)
        if left == 0:
            done.append(1)
        s.close()
    except OSError:
        pass


HONEST_SIZES = [1024, 1 << 20]


class CoreShare:
    """The server's share of a core from its creation to share()."""

    def __init__(self, pid):
        self.pid = pid
        self.cpu0, self.wall0 = cpu_seconds(pid), time.monotonic()

    def share(self):
        return (cpu_seconds(self.pid) - self.cpu0) * 100 / (time.monotonic() - self.wall0)


class Neighbours:
    """Established connections that each ping with a 1 KiB frame every
    0.1 s until stopped; their round trips, and pings not answered within
    2 s (a neighbour stops at its first)."""

    def __init__(self, port, count=4, source=None):
        self.sockets = [connect(port, source) for _ in range(count)]
        for s in self.sockets:
            s.settimeout(PROBE_PATIENCE)
        self.stop = threading.Event()
        self.times = []
        self.missed = 0
        self.lock = threading.Lock()
        self.threads = [threading.Thread(target=self._ping, args=(s,)) for s in self.sockets]
        self.began = time.monotonic()
        for t in self.threads:
            t.start()

    def _ping(self, s):
        message = frame(b"n" * (1024 - 4))
        while not self.stop.is_set():
            start = time.monotonic()
            try:
                s.sendall(message)
                ok = receive_exactly(s, len(message)) == message
            except OSError:
                ok = False
            with self.lock:
                if not ok:
                    self.missed += 1
                    return
                self.times.append((time.monotonic() - start) * 1000)
            self.stop.wait(0.1)

    def finish(self):
        self.stop.set()
        for t in self.threads:
            t.join()
        seconds = time.monotonic() - self.began
        for s in self.sockets:
            s.close()
        times = sorted(self.times)
        if not times:
            return "neighbours: no ping answered, %d missed" % self.missed
        return ("neighbours: %d pings (%.0f a second), round trip p50 %.1f ms, worst %.0f ms, %d not answered within 2 s"
                % (len(times), len(times) / seconds, times[len(times) // 2], times[-1], self.missed))


def wait_for_close(s, stop):
    """Waits for the server to end s, or for stop; whether the server did."""
    s.settimeout(0.5)
    while not stop.is_set():
        try:
            if not s.recv(1):
                return True
        except socket.timeout:
            continue
        except OSError:
            return True
    return False


class ReconnectingPeers:
    """count peers that each send opening and wait, and connect again
    whenever the server closes them, until finish; closes counts those."""

    def __init__(self, port, opening, count):
        self.port = port
        self.opening = opening
        self.stop = threading.Event()
        self.closes = 0
        self.lock = threading.Lock()
        self.threads = [threading.Thread(target=self._peer) for _ in range(count)]
        for t in self.threads:
            t.start()

    def _peer(self):
        while not self.stop.is_set():
            try:
                s = connect(self.port)
                s.sendall(self.opening)
                if wait_for_close(s, self.stop):
                    with self.lock:
                        self.closes += 1
                s.close()
            except OSError:
                self.stop.wait(0.1)

    def finish(self):
        self.stop.set()
        for t in self.threads:
            t.join()


def reannounce(port, server_pid):
    peers = ReconnectingPeers(port, struct.pack("<I", 100000000), 10)
    time.sleep(1)
    cpu = CoreShare(server_pid)
    result = probe_sizes(port, HONEST_SIZES)
    share = cpu.share()
    peers.finish()
    print("reannounce: 10 peers announce 100 MB and connect again when closed (%d times); %s; server %.0f%% of a core"
          % (peers.closes, result, share))


def partial(port, server_pid):
    message = frame(b"x" * (65536 - 4))
    peers = []
    for i in range(1100):
        try:
            # From four addresses, each within the server's limit per peer.
            s = connect(port, "127.0.1.%d" % (1 + i % 4))
            s.sendall(message[:60 * 1024])
            peers.append(s)
        except OSError:
            break
    time.sleep(1)
    cpu = CoreShare(server_pid)
    result = probe_sizes(port, HONEST_SIZES)
    print("partial: %d peers hold 60 KiB of a 64 KiB frame; %s; server %.0f%% of a core"
          % (len(peers), result, cpu.share()))
    for s in peers:
        s.close()


def reply_wait(port, server_pid):
    holder = connect(port)
    holder.sendall(frame(b"q" * (12 * (1 << 20) - 4)))
    time.sleep(1)
    message = frame(b"w" * (3 * (1 << 20) - 4))
    waiting = [connect(port) for _ in range(8)]
    for s in waiting:
        s.setblocking(False)
        try:
            s.send(message)
        except OSError:
            pass
    time.sleep(0.5)
    cpu = CoreShare(server_pid)
    result = probe_sizes(port, HONEST_SIZES, seconds=12)
    print("replywait: 8 peers wait for a 16 MiB budget that an unread reply holds; server %.0f%% of a core over 12 s; %s"
          % (cpu.share(), result))
    for s in waiting + [holder]:
        s.close()


def slow_neighbours(port, server_pid):
    neighbours = Neighbours(port)
    stop = threading.Event()
    done = []
    reader = threading.Thread(target=slow_reader, args=(port, stop, b"s" * (100000000 - 4), done))
    reader.start()
    time.sleep(3)
    cpu = CoreShare(server_pid)
    result = probe_sizes(port, HONEST_SIZES)
    share = cpu.share()
    print("neighbours: a peer reads a 100 MB echo at 4 MiB every 5 s on the neighbours' thread; %s; %s; server %.0f%% of a core"
          % (neighbours.finish(), result, share))
    stop.set()
    reader.join()


def reply_trickle(port, server_pid):
    neighbours = Neighbours(port)
    stop = threading.Event()
    failed = []
    payload = frame(b"r" * (16 * (1 << 20) - 4))

    def trickler(echoing):
        try:
            # A small window, so that each read lets the server send again.
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            s.settimeout(PROBE_SECONDS)
            s.connect((HOST, port))
            s.sendall(payload)
            s.settimeout(1)
            while not stop.is_set():
                try:
                    receive_exactly(s, 4096)
                    echoing.set()
                except socket.timeout:
                    pass
                stop.wait(1.5)
            s.close()
        except OSError:
            failed.append(1)

    # One after another, each once its echo comes, so that their replies
    # and not their messages hold the budget.
    tricklers = []
    for _ in range(4):
        echoing = threading.Event()
        tricklers.append(threading.Thread(target=trickler, args=(echoing,)))
        tricklers[-1].start()
        echoing.wait(10)
    cpu = CoreShare(server_pid)
    result = probe_sizes(port, HONEST_SIZES)
    share = cpu.share()
    stop.set()
    for t in tricklers:
        t.join()
    print("replytrickle: 4 peers read 4 KiB of a 16 MiB echo every 1.5 s (%d cut while sending); %s; %s; server %.0f%% of a core"
          % (len(failed), neighbours.finish(), result, share))


def proxy_header(port, server_pid):
    neighbours = Neighbours(port, source="127.0.0.2")
    balancers = ReconnectingPeers(port, b"PROXY ", 4)
    time.sleep(1)
    cpu = CoreShare(server_pid)
    result = probe_sizes(port, HONEST_SIZES, source="127.0.0.2")
    share = cpu.share()
    balancers.finish()
    print("proxyheader: 4 balancer peers send 'PROXY ' and stall, again when closed (%d closes); %s; new connections: %s; server %.0f%% of a core"
          % (balancers.closes, neighbours.finish(), result, share))


def main():
    what, port, server_pid = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    stop = threading.Event()
    if what == "announce":
        announce(port, server_pid)
        return
    if what == "budgetwait":
        budget_wait(port, server_pid)
        return
    modes = {"reannounce": reannounce, "partial": partial, "replywait": reply_wait,
             "neighbours": slow_neighbours, "replytrickle": reply_trickle, "proxyheader": proxy_header}
    if what in modes:
        modes[what](port, server_pid)
        return
    if what == "slowreader":
        payload = b"s" * (100000000 - 4)
        done = []
        readers = [threading.Thread(target=slow_reader, args=(port, stop, payload, done)) for _ in range(4)]
        for t in readers:
            t.start()
        time.sleep(3)
        result = probe_sizes(port, [5])
        stop.set()
        for t in readers:
            t.join()
        print("slowreader: 4 peers read 100 MB echoes at 4 MiB every 5 s; %s" % result)
        return
    if what == "memory":
        payload = b"m" * (100000000 - 4)
        done = []
        peers = [threading.Thread(target=memory_peer, args=(port, stop, payload, done)) for _ in range(32)]
        for t in peers:
            t.start()
        result = probe(port, threading.Event())
        peak = peak_resident_mb(server_pid)
        stop.set()
        for t in peers:
            t.join()
        print("memory: 32 peers sending 100 MB frames to slow readers; %s; server peak resident %d MB"
              % (result, peak))
        return
    holder = {}
    start = {"trickle": trickle, "silent": silent}[what]
    if what == "silent":
        holder["peers"] = start(port, stop)
        result = probe(port, stop)
        print("silent: %d silent peers; %s" % (len(holder["peers"]), result))
    else:
        worker = threading.Thread(target=lambda: holder.update(peers=start(port, stop)))
        worker.start()
        time.sleep(1)
        result = probe(port, stop)
        worker.join()
        print("trickle: 128 trickling peers; %s" % result)
    for s in holder.get("peers", []):
        s.close()


if __name__ == "__main__":
    main()
