#!/usr/bin/env python3
"""notify_test.py R7NET: r7net serve under a service manager of the test's
own, which listens on a NOTIFY_SOCKET as systemd does. It catches a READY=1
sent before the port (and the metrics listener) accepts, a notification the
manager cannot read (no READY=1, no STATUS= line), and a stop without
STOPPING=1."""
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile

tool = sys.argv[1]


def fail(message):
    print("notify test: " + message)
    sys.exit(1)


def fields(datagram):
    return dict(line.split("=", 1) for line in datagram.decode().splitlines() if "=" in line)


with tempfile.TemporaryDirectory() as work:
    path = os.path.join(work, "notify")
    manager = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    manager.bind(path)
    # A loaded machine starts serve slowly; nothing here waits on a clock
    # but this bound on a hang.
    manager.settimeout(120)
    serve = subprocess.Popen([tool, "serve", "--port", "0", "--metrics", "127.0.0.1:0"],
                             env=dict(os.environ, NOTIFY_SOCKET=path), stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
    try:
        ready = fields(manager.recv(4096))
        if ready.get("READY") != "1":
            fail("the first notification is not READY=1: %r" % ready)
        match = re.match(r"serving tcp on port (\d+) at ", ready.get("STATUS", ""))
        if not match:
            fail("READY=1 has no STATUS= line naming the port: %r" % ready)
        # Both listeners accept at once: READY=1 came after they listened.
        with socket.create_connection(("127.0.0.1", int(match.group(1))), timeout=10) as client:
            frame = b"ready"
            client.sendall((len(frame) + 4).to_bytes(4, "little") + frame)
            answer = b""
            while len(answer) < len(frame) + 4:
                chunk = client.recv(64)
                if not chunk:
                    fail("the server closed before it answered")
                answer += chunk
            if answer[4:] != frame:
                fail("the answer right after READY=1 was %r" % answer)
        # serve printed the metrics address before it said READY=1.
        for line in serve.stdout:
            metrics = re.match(rb"r7net: metrics on http://127\.0\.0\.1:(\d+)/metrics", line)
            if metrics:
                break
        else:
            fail("serve printed no metrics address")
        socket.create_connection(("127.0.0.1", int(metrics.group(1))), timeout=10).close()
        serve.send_signal(signal.SIGTERM)
        stopping = fields(manager.recv(4096))
        if stopping.get("STOPPING") != "1" or not stopping.get("STATUS"):
            fail("the stop sent %r, not STOPPING=1 with a STATUS= line" % stopping)
        out, err = serve.communicate(timeout=240)
        if serve.returncode != 0:
            fail("serve ended with %d: %s %s" % (serve.returncode, out.decode(), err.decode()))
    except socket.timeout:
        fail("no notification came from serve")
    finally:
        if serve.poll() is None:
            serve.kill()
            serve.wait()
print("notify test passed")
