#!/usr/bin/env python3
"""A server that only pretends: it greets one client on 127.0.0.1 the way a
MariaDB server does, then asks for the clear-text authentication plugin,
either in the greeting or by switching plugins after the client's answer,
and writes every byte the client sent to CAPTURE. With "escapes" it
refuses the login with a message full of terminal control sequences.
With "tls" it offers TLS, presents CERT and KEY (any certificate of the
client's CA), and asks for the clear-text plugin inside TLS; CAPTURE then
holds what the client sent inside TLS.

    fake_server.py greeting|switch|escapes CAPTURE PORTFILE
    fake_server.py tls CAPTURE PORTFILE CERT KEY

With "one-column" it lets the client in and answers every statement with
one row of one column, "latin1".

Writes the port it listens on to PORTFILE, then serves one connection and
exits.
"""
import os
import socket
import ssl
import struct
import sys

CLIENT_LONG_PASSWORD = 0x1
CLIENT_CONNECT_WITH_DB = 0x8
CLIENT_PROTOCOL_41 = 0x200
CLIENT_TRANSACTIONS = 0x2000
CLIENT_SSL = 0x800
CLIENT_SECURE_CONNECTION = 0x8000
CLIENT_PLUGIN_AUTH = 0x80000
CAPABILITIES = (CLIENT_LONG_PASSWORD | CLIENT_CONNECT_WITH_DB | CLIENT_PROTOCOL_41
                | CLIENT_TRANSACTIONS | CLIENT_SECURE_CONNECTION | CLIENT_PLUGIN_AUTH)
SCRAMBLE = b"abcdefghijklmnopqrst"


def packet(seq, payload):
    return struct.pack("<I", len(payload))[:3] + bytes([seq]) + payload


def greeting(plugin, capabilities=CAPABILITIES):
    return (b"\x0a" + b"5.5.5-10.11.0-MariaDB\x00" + struct.pack("<I", 7) + SCRAMBLE[:8]
            + b"\x00" + struct.pack("<H", capabilities & 0xFFFF) + b"\x08"
            + struct.pack("<H", 2) + struct.pack("<H", capabilities >> 16)
            + bytes([len(SCRAMBLE) + 1]) + b"\x00" * 10 + SCRAMBLE[8:] + b"\x00"
            + plugin + b"\x00")


def read_packet(conn, captured):
    header = b""
    while len(header) < 4:
        chunk = conn.recv(4 - len(header))
        if not chunk:
            return None
        header += chunk
    length = int.from_bytes(header[:3], "little")
    body = b""
    while len(body) < length:
        chunk = conn.recv(length - len(body))
        if not chunk:
            break
        body += chunk
    captured.extend(header + body)
    return header[3], body


def lenenc(text):
    return bytes([len(text)]) + text


def answer_every_statement(conn, captured):
    eof = b"\xfe\x00\x00\x02\x00"
    column = (lenenc(b"def") + lenenc(b"") * 3 + lenenc(b"a") + lenenc(b"") + b"\x0c"
              + struct.pack("<HIBHB", 8, 255, 0xFD, 0, 0) + b"\x00\x00")
    while True:
        request = read_packet(conn, captured)
        if request is None or request[1][:1] == b"\x01":
            return
        for seq, payload in enumerate([b"\x01", column, eof, lenenc(b"latin1"), eof], 1):
            conn.sendall(packet(seq, payload))


def main():
    mode, capture, portfile = sys.argv[1], sys.argv[2], sys.argv[3]
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    listener.settimeout(30)
    with open(portfile + ".new", "w") as f:
        f.write(str(listener.getsockname()[1]))
    os.rename(portfile + ".new", portfile)
    captured = bytearray()
    try:
        conn, _ = listener.accept()
        conn.settimeout(10)
        first = b"mysql_clear_password" if mode == "greeting" else b"mysql_native_password"
        if mode == "tls":
            conn.sendall(packet(0, greeting(first, CAPABILITIES | CLIENT_SSL)))
            # The client's request for TLS stays out of the capture.
            read_packet(conn, bytearray())
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(sys.argv[4], sys.argv[5])
            conn = context.wrap_socket(conn, server_side=True)
        else:
            conn.sendall(packet(0, greeting(first)))
        answer = read_packet(conn, captured)
        if answer is not None and mode in ("switch", "tls"):
            conn.sendall(packet(answer[0] + 1, b"\xfe" + b"mysql_clear_password\x00"))
            read_packet(conn, captured)
        if mode == "one-column":
            conn.sendall(packet(2, b"\x00\x00\x00\x02\x00\x00\x00"))
            answer_every_statement(conn, captured)
            conn.close()
            raise OSError
        # Whatever came, the client gets no further.
        message = b"Access denied"
        if mode == "escapes":
            message = b"Access \x1b[31mdenied\x1b]0;Titel\x07\x08\r\n\x7f\xfc"
        conn.sendall(packet(2, b"\xff" + struct.pack("<H", 1045) + b"#28000" + message))
        conn.close()
    except (socket.timeout, OSError):
        pass
    with open(capture, "wb") as f:
        f.write(captured)


if __name__ == "__main__":
    main()
