"""A TLS client written on Python's own ssl module: sends frames and a
collection message to an r7net echo server and checks every byte of the
replies. Usage: tls_echo_client.py PORT CA_FILE. Prints "ok" or the fault."""
import socket
import ssl
import struct
import sys

MARKER = bytes.fromhex("3700E2499EA1EA45AAE64BE58094C24E")


def frame(payload):
    return struct.pack("<I", len(payload) + 4) + payload


def collection(blocks):
    header = struct.pack("<Ii", 152, len(blocks)) + MARKER + bytes(128)
    return header + b"".join(frame(block) for block in blocks)


def exactly(stream, size):
    data = b""
    while len(data) < size:
        chunk = stream.recv(size - len(data))
        if not chunk:
            raise EOFError("the server closed after %d of %d bytes" % (len(data), size))
        data += chunk
    return data


def read_frame(stream):
    length = struct.unpack("<I", exactly(stream, 4))[0]
    return exactly(stream, length - 4)


def main():
    port, ca_file = int(sys.argv[1]), sys.argv[2]
    context = ssl.create_default_context(cafile=ca_file)
    context.minimum_version = ssl.TLSVersion.TLSv1_3
    with socket.create_connection(("127.0.0.1", port), timeout=20) as raw:
        with context.wrap_socket(raw, server_hostname="localhost") as stream:
            for payload in (b"python frame", b"", bytes(range(256)) * 300):
                stream.sendall(frame(payload))
                reply = read_frame(stream)
                if reply != payload:
                    print("frame of %d bytes came back as %d bytes" % (len(payload), len(reply)))
                    return 1
            blocks = [b"head", b"", b"b" * 3000]
            stream.sendall(collection(blocks))
            header = exactly(stream, 152)
            count = struct.unpack("<i", header[4:8])[0]
            if header[8:24] != MARKER or count != len(blocks):
                print("no collection header in the reply: %r" % header[:24])
                return 1
            replies = [read_frame(stream) for _ in range(count)]
            if replies != blocks:
                print("collection came back as %r" % [len(r) for r in replies])
                return 1
            print("ok", stream.version())
    return 0


if __name__ == "__main__":
    sys.exit(main())
