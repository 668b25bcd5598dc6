#!/usr/bin/env python3
"""Catches a dissector that misreads the wire format: a frame's length, a
collection's marker, count or blocks, a datagram, a frame cut across TCP
segments, the port preference, frames inside TLS on a TLS port, or any of
it carried over IPv6 instead of IPv4.

Writes a capture of known frames, collection messages and datagrams (no
capture rights needed: the packets are made here) and compares the fields
tshark decodes with the bytes that were sent. Exits 77 (skipped) with the
reason when tshark is missing or cannot load Lua scripts.
"""
import os
import shutil
import ssl
import struct
import subprocess
import sys
import tempfile

SKIP = 77
MARKER = bytes.fromhex("3700E2499EA1EA45AAE64BE58094C24E")
CLIENT = bytes([127, 0, 0, 1])
SERVER = bytes([127, 0, 0, 2])
CLIENT6 = bytes.fromhex("20010db8000000000000000000000001")
SERVER6 = bytes.fromhex("20010db8000000000000000000000002")


def frame(payload):
    return struct.pack("<I", len(payload) + 4) + payload


def collection(blocks):
    header = struct.pack("<Ii", 152, len(blocks)) + MARKER + bytes(128)
    return header + b"".join(frame(b) for b in blocks)


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def ipv4(protocol, src, dst, body):
    header = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(body), 1, 0, 64, protocol, 0, src, dst)
    header = header[:10] + struct.pack("!H", checksum(header)) + header[12:]
    return b"\0\0\0\0\0\2" + b"\0\0\0\0\0\1" + b"\x08\x00" + header + body


def ipv6(protocol, src, dst, body):
    header = struct.pack("!IHBB16s16s", 6 << 28, len(body), protocol, 64, src, dst)
    return b"\0\0\0\0\0\2" + b"\0\0\0\0\0\1" + b"\x86\xdd" + header + body


class TcpStream:
    """One connection: the handshake, then segments of either side; over
    IPv6 when the addresses are 16 bytes."""

    def __init__(self, packets, client_port, server_port, client=CLIENT, server=SERVER):
        self.packets = packets
        self.ports = {"c": (client_port, server_port), "s": (server_port, client_port)}
        self.addresses = {"c": (client, server), "s": (server, client)}
        self.seq = {"c": 1000, "s": 5000}
        self.segment("c", b"", 0x02)
        self.seq["c"] += 1
        self.segment("s", b"", 0x12)
        self.seq["s"] += 1
        self.segment("c", b"", 0x10)

    def segment(self, side, data, flags=0x18):
        other = "s" if side == "c" else "c"
        src_port, dst_port = self.ports[side]
        tcp = struct.pack("!HHIIBBHHH", src_port, dst_port, self.seq[side], self.seq[other], 0x50, flags, 65535, 0, 0)
        src, dst = self.addresses[side]
        self.packets.append((ipv6 if len(src) == 16 else ipv4)(6, src, dst, tcp + data))
        self.seq[side] += len(data)


def udp(packets, src_port, dst_port, data):
    header = struct.pack("!HHHH", src_port, dst_port, 8 + len(data), 0)
    packets.append(ipv4(17, CLIENT, SERVER, header + data))


def udp6(packets, src_port, dst_port, data):
    # IPv6 forbids a zero UDP checksum: the real one, over the pseudo-header.
    length = 8 + len(data)
    pseudo = CLIENT6 + SERVER6 + struct.pack("!I3xB", length, 17)
    header = struct.pack("!HHHH", src_port, dst_port, length, 0)
    total = checksum(pseudo + header + data) or 0xFFFF
    packets.append(ipv6(17, CLIENT6, SERVER6, struct.pack("!HHHH", src_port, dst_port, length, total) + data))


def write_pcap(path, packets):
    with open(path, "wb") as out:
        out.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1))
        for number, packet in enumerate(packets):
            out.write(struct.pack("<IIII", 1800000000 + number, 0, len(packet), len(packet)))
            out.write(packet)


FIELDS = ["frame.number", "tcp.srcport", "r7net.length", "r7net.payload", "r7net.datagram",
          "r7net.collection.count", "r7net.collection.marker", "r7net.block.index", "r7net.block.length",
          "r7net.block.data", "_ws.expert"]


def tshark(capture, script, extra=()):
    command = ["tshark", "-n", "-r", capture, "-X", "lua_script:" + script, "-T", "fields", "-E", "separator=|",
               "-E", "occurrence=a", "-E", "aggregator=,", "-Y", "r7net"] + list(extra)
    for field in FIELDS:
        command += ["-e", field]
    run = subprocess.run(command, capture_output=True, text=True, timeout=120)
    if run.returncode != 0:
        raise RuntimeError("tshark failed: " + run.stderr)
    rows = {}
    for line in run.stdout.splitlines():
        values = dict(zip(FIELDS, line.split("|")))
        rows[int(values["frame.number"])] = values
    return rows, run.stderr


def tls_session(scratch, exchanges):
    """A TLS 1.3 session between two memory ends made here, with a key log:
    the ciphertext each side sent, in order, as ("c" or "s", bytes), and the
    key log's path. exchanges: (client's bytes, server's answer) pairs."""
    key, certificate = os.path.join(scratch, "tls.key"), os.path.join(scratch, "tls.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                    "-keyout", key, "-out", certificate, "-days", "1", "-subj", "/CN=localhost",
                    "-addext", "subjectAltName=DNS:localhost"], check=True, capture_output=True, timeout=60)
    server_context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    server_context.load_cert_chain(certificate, key)
    client_context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    client_context.load_verify_locations(certificate)
    client_context.keylog_filename = os.path.join(scratch, "keys.log")
    bios = {side: (ssl.MemoryBIO(), ssl.MemoryBIO()) for side in "cs"}
    ends = {"c": client_context.wrap_bio(*bios["c"], server_hostname="localhost"),
            "s": server_context.wrap_bio(*bios["s"], server_side=True)}
    sent = []

    def pump():
        for side, other in (("c", "s"), ("s", "c")):
            data = bios[side][1].read()
            if data:
                sent.append((side, data))
                bios[other][0].write(data)

    for _ in range(10):
        for side in "cs":
            try:
                ends[side].do_handshake()
            except ssl.SSLWantReadError:
                pass
        pump()
    for request, answer in exchanges:
        ends["c"].write(request)
        pump()
        ends["s"].read(len(request))
        ends["s"].write(answer)
        pump()
    return sent, client_context.keylog_filename


def check_tls(scratch, script, failures):
    """Frames inside TLS on a port of r7net.tls_ports, decrypted with a key log."""
    if shutil.which("openssl") is None:
        print("TLS part skipped: the openssl tool is not installed")
        return
    request, answer = frame(b"inside tls"), frame(b"echo") + frame(b"two")
    sent, keys = tls_session(scratch, [(request, answer)])
    packets = []
    stream = TcpStream(packets, 50010, 4433)
    numbers = {}
    for side, data in sent:
        stream.segment(side, data)
        numbers[data] = len(packets)
    capture = os.path.join(scratch, "tls.pcap")
    write_pcap(capture, packets)
    rows, _ = tshark(capture, script, ["-o", "tls.keylog_file:" + keys, "-o", "r7net.tls_ports:4433"])
    client_data, server_data = [d for s, d in sent if s == "c"][-1], [d for s, d in sent if s == "s"][-1]
    for number, lengths, payloads in ((numbers[client_data], "14", b"inside tls".hex()),
                                      (numbers[server_data], "8,7", b"echo".hex() + "," + b"two".hex())):
        got = rows.get(number, {})
        if got.get("r7net.length") != lengths or got.get("r7net.payload") != payloads:
            failures.append("TLS packet %d: expected lengths %s and payloads %s, got %r" %
                            (number, lengths, payloads, got))
    plain, _ = tshark(capture, script, ["-o", "r7net.tls_ports:4433"])
    if any(row.get("r7net.payload") for row in plain.values()):
        failures.append("TLS frames decoded without the key log: %r" % plain)


def main():
    if len(sys.argv) != 2:
        print("usage: dissector_test.py DISSECTOR.lua", file=sys.stderr)
        return 2
    script = sys.argv[1]
    if shutil.which("tshark") is None:
        print("skipped: tshark is not installed (scripts/deps.sh installs it)")
        return SKIP

    packets = []
    stream = TcpStream(packets, 50000, 34952)                    # packets 1-3
    stream.segment("c", frame(b"abc"))                          # 4: one frame
    message = collection([b"xyz", b"", b"12345"])
    stream.segment("c", message[:100])                          # 5: header, cut
    stream.segment("c", message[100:170])                       # 6: header end, blocks 0 and 1, block 2 cut
    stream.segment("c", message[170:])                          # 7: the rest of block 2
    stream.segment("s", frame(b"abc") + frame(b"de"))           # 8: two frames in one segment
    stream.segment("c", struct.pack("<I", 2) + b"zz")           # 9: a length below 4
    udp(packets, 50001, 34952, collection([b"abc"]))            # 10: the 159-byte example
    udp(packets, 50001, 34952, b"plain datagram")               # 11
    other = TcpStream(packets, 50002, 40000)                    # 12-14
    other.segment("c", frame(b"on another port"))              # 15
    six = TcpStream(packets, 50003, 34952, CLIENT6, SERVER6)     # 16-18, over IPv6
    six.segment("c", frame(b"six") + message[:40])              # 19: a frame, a collection begun
    six.segment("c", message[40:])                              # 20: the collection's rest
    udp6(packets, 50004, 34952, collection([b"abc"]))           # 21

    failures = []

    def expect(rows, number, field, value):
        got = rows.get(number, {}).get(field)
        if got != value:
            failures.append("packet %d %s: expected %r, got %r" % (number, field, value, got))

    with tempfile.TemporaryDirectory() as scratch:
        capture = os.path.join(scratch, "r7net.pcap")
        write_pcap(capture, packets)
        rows, errors = tshark(capture, script)
        if not rows and ("Lua" in errors or "lua" in errors):
            print("skipped: tshark cannot load Lua scripts here: " + errors.strip())
            return SKIP
        expect(rows, 4, "r7net.length", "7")
        expect(rows, 4, "r7net.payload", "616263")
        # Reassembled: the header and its three blocks, across three segments.
        expect(rows, 6, "r7net.collection.count", "3")
        expect(rows, 6, "r7net.collection.marker", MARKER.hex())
        expect(rows, 6, "r7net.length", "152,7,4")
        expect(rows, 6, "r7net.block.index", "0,1")
        expect(rows, 6, "r7net.block.length", "7,4")
        expect(rows, 6, "r7net.block.data", "78797a")
        expect(rows, 7, "r7net.length", "9")
        expect(rows, 7, "r7net.block.index", "2")
        expect(rows, 7, "r7net.block.data", "3132333435")
        if rows.get(5, {}).get("r7net.length"):
            failures.append("packet 5: a frame decoded before its bytes were all there")
        expect(rows, 8, "r7net.length", "7,6")
        expect(rows, 8, "r7net.payload", "616263,6465")
        expect(rows, 8, "r7net.block.index", "")
        if "Frame length out of range" not in rows.get(9, {}).get("_ws.expert", ""):
            failures.append("packet 9: no malformed-length note: %r" % rows.get(9))
        expect(rows, 10, "r7net.datagram", "159")
        expect(rows, 10, "r7net.collection.count", "1")
        expect(rows, 10, "r7net.block.index", "0")
        expect(rows, 10, "r7net.block.length", "7")
        expect(rows, 10, "r7net.block.data", "616263")
        expect(rows, 11, "r7net.datagram", "14")
        expect(rows, 11, "r7net.payload", b"plain datagram".hex())
        if 15 in rows:
            failures.append("packet 15: decoded on a port nobody configured")
        expect(rows, 19, "r7net.length", "7")
        expect(rows, 19, "r7net.payload", b"six".hex())
        expect(rows, 20, "r7net.collection.count", "3")
        expect(rows, 20, "r7net.length", "152,7,4,9")
        expect(rows, 20, "r7net.block.data", "78797a,3132333435")
        expect(rows, 21, "r7net.datagram", "159")
        expect(rows, 21, "r7net.block.data", "616263")

        # Two passes, as Wireshark makes them: the second must find the same blocks.
        configured, _ = tshark(capture, script, ["-2", "-o", "r7net.tcp_ports:34952,40000"])
        expect(configured, 15, "r7net.length", "19")
        expect(configured, 4, "r7net.length", "7")
        expect(configured, 7, "r7net.block.index", "2")
        expect(configured, 6, "r7net.block.index", "0,1")

        check_tls(scratch, script, failures)

    for failure in failures:
        print("FAIL: " + failure)
    if failures:
        return 1
    print("dissector: all decoded fields as sent")
    return 0


if __name__ == "__main__":
    sys.exit(main())
