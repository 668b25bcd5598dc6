#!/usr/bin/env python3
"""socket_activation_test.py R7NET: systemd-socket-activate holds a loopback
port and starts a stand-in for the service manager's restart loop, which
runs r7net serve twice on the socket it was passed. Clients that connect
while neither run serves must all be answered by the second run: it catches
a serve that opens its own endpoint instead of taking the passed one, one
that closes the passed socket for good at stop, and connections refused or
dropped across a restart."""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

tool = sys.argv[1]
clients = 20


def fail(message):
    print("socket activation test: " + message)
    sys.exit(1)


def poll(condition, seconds=120):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.1)
    return False


def frame(payload):
    return (len(payload) + 4).to_bytes(4, "little") + payload


def echoed(client, payload):
    wanted = frame(payload)
    answer = b""
    while len(answer) < len(wanted):
        chunk = client.recv(4096)
        if not chunk:
            return False
        answer += chunk
    return answer == wanted


if shutil.which("systemd-socket-activate") is None:
    print("skipped: systemd-socket-activate is not installed (package systemd)")
    sys.exit(77)

with tempfile.TemporaryDirectory() as work:
    probe = socket.socket()
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
    probe.close()
    # The manager's part: each run gets the passed socket as its own
    # (LISTEN_PID its pid, which exec keeps), and the next run starts when
    # the test says so.
    wrapper = os.path.join(work, "restarts.sh")
    with open(wrapper, "w") as script:
        script.write("""#!/usr/bin/env bash
for run in 1 2; do
  [ "$run" = 1 ] || while [ ! -e "$2/go" ]; do sleep 0.1; done
  ( export LISTEN_PID=$BASHPID LISTEN_FDS=1; exec "$1" serve --port 1 >"$2/serve.$run.out" 2>&1 ) &
  echo $! >"$2/serve.$run.pid"
  wait
  touch "$2/serve.$run.ended"
done
""")
    os.chmod(wrapper, 0o755)
    activate = subprocess.Popen(["systemd-socket-activate", "-l", "127.0.0.1:%d" % port, wrapper, tool, work],
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    serve_pids = []
    try:
        # systemd-socket-activate starts its command at the first connection.
        opened = []

        def connected():
            try:
                opened.append(socket.create_connection(("127.0.0.1", port), timeout=120))
                return True
            except OSError:
                return False
        if not poll(connected):
            fail("systemd-socket-activate does not listen on port %d" % port)
        with opened[0] as first:
            first.sendall(frame(b"first run"))
            first.settimeout(120)
            if not echoed(first, b"first run"):
                fail("the first run did not answer: %s" % open(os.path.join(work, "serve.1.out")).read())
        # serve may answer before its start line is written, and the loop
        # writes the pid once it has started serve: both are polled for.
        out1 = os.path.join(work, "serve.1.out")
        if not poll(lambda: "(the service manager's socket)" in open(out1).read()):
            fail("the first run did not serve the passed socket: " + open(out1).read())
        pid1 = os.path.join(work, "serve.1.pid")
        if not poll(lambda: os.path.exists(pid1) and open(pid1).read().strip().isdigit()):
            fail("the restart loop wrote no pid of the first run")
        serve_pids.append(int(open(pid1).read()))
        os.kill(serve_pids[0], 15)
        if not poll(lambda: os.path.exists(os.path.join(work, "serve.1.ended"))):
            fail("the first run did not end")
        # Nobody serves now; the passed socket still listens and queues them.
        waiting = []
        for number in range(clients):
            client = socket.create_connection(("127.0.0.1", port), timeout=120)
            client.sendall(frame(b"client %d" % number))
            waiting.append(client)
        open(os.path.join(work, "go"), "w").close()
        answered = sum(echoed(client, b"client %d" % number) for number, client in enumerate(waiting))
        for client in waiting:
            client.close()
        if answered != clients:
            fail("%d of %d clients that connected across the restart were answered: %s" %
                 (answered, clients, open(os.path.join(work, "serve.2.out")).read()))
        pid2 = os.path.join(work, "serve.2.pid")
        if not poll(lambda: os.path.exists(pid2) and open(pid2).read().strip().isdigit()):
            fail("no second run")
        os.kill(int(open(os.path.join(work, "serve.2.pid")).read()), 15)
        if activate.wait(timeout=240) != 0:
            fail("the restart loop ended with %d" % activate.returncode)
    finally:
        if activate.poll() is None:
            for name in ("serve.1.pid", "serve.2.pid"):
                try:
                    os.kill(int(open(os.path.join(work, name)).read()), 9)
                except (OSError, ValueError):
                    pass
            activate.kill()
            activate.wait()
print("socket activation test passed: %d clients answered across a restart" % clients)
