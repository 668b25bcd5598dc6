#!/usr/bin/env python3
"""Hostile peers against a running r7net serve on 127.0.0.1, for
scripts/probe-peers.sh: while they hold their connections, a fresh client
connects every 0.5 s and must have its echo within 2 s.

  probe_hostile_peers.py trickle|silent|memory|announce|slowreader PORT SERVER_PID

trickle:    128 peers announce a 100 MB frame, then send one byte every 6 s.
silent:     4,200 peers connect and send nothing.
memory:     32 peers send a 100 MB frame each and read the echo slowly
            (1 MiB every 100 ms); the server's peak resident memory is reported.
announce:   12 peers each send the 4-byte length of a 100 MB frame and
            nothing more; the probes alternate 1 KiB and 1 MiB requests, and
            the server's share of a core meanwhile is reported.
slowreader: 4 peers send a 100 MB frame each and read the echo at 4 MiB
            every 5 s.
budgetwait: against a 1 MiB budget, one peer sends 600 KiB of a 700 KiB
            frame and stalls while 8 others send 700 KiB frames that wait
            for the budget; the server's share of a core is reported.
Every loop is bounded in time; traffic goes to 127.0.0.1 only.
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


def connect(port):
    s = socket.create_connection((HOST, port), timeout=10)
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


def probe_once(port, size=5):
    """Milliseconds until a fresh client had the echo of a size-byte
    payload, or None."""
    start = time.monotonic()
    try:
        s = socket.create_connection((HOST, port), timeout=PROBE_PATIENCE)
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


def probe_sizes(port, sizes):
    """Probes of each size in turn for PROBE_SECONDS; a line per size."""
    results = {size: [] for size in sizes}
    end = time.monotonic() + PROBE_SECONDS
    turn = 0
    while time.monotonic() < end:
        began = time.monotonic()
        size = sizes[turn % len(sizes)]
        turn += 1
        results[size].append(probe_once(port, size))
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
    cpu0, wall0 = cpu_seconds(server_pid), time.monotonic()
    time.sleep(5)
    share = (cpu_seconds(server_pid) - cpu0) * 100 / (time.monotonic() - wall0)
    print("budgetwait: 8 peers wait for a 1 MiB budget held by a stalled one; server %.0f%% of a core over 5 s"
          % share)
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
    for _ in range(4200):
        try:
            peers.append(connect(port))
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


def main():
    what, port, server_pid = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    stop = threading.Event()
    if what == "announce":
        announce(port, server_pid)
        return
    if what == "budgetwait":
        budget_wait(port, server_pid)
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
