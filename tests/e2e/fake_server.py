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
one row of one column, "latin1". With "many-rows" it lets the client in,
answers the first statement with the row ("latin1", "latin1") and then
ROW_COUNT more rows of just under 1 MiB each, and refuses the next one
with "rows all read".

    fake_server.py one-column|many-rows CAPTURE PORTFILE [ROW_COUNT]

Writes the port it listens on to PORTFILE, then serves one connection and
exits.
"""
import itertools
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
    if len(text) < 251:
        return bytes([len(text)]) + text
    return b"\xfd" + struct.pack("<I", len(text))[:3] + text


EOF_PACKET = b"\xfe\x00\x00\x02\x00"


def send_result(conn, names, rows):
    """A result set of text columns: its header, each row as it comes, EOF."""
    def column(name):
        return (lenenc(b"def") + lenenc(b"") * 3 + lenenc(name) + lenenc(b"") + b"\x0c"
                + struct.pack("<HIBHB", 8, 255, 0xFD, 0, 0) + b"\x00\x00")
    header = [bytes([len(names)])] + [column(name) for name in names] + [EOF_PACKET]
    seq = 1
    for payload in itertools.chain(header, (b"".join(map(lenenc, row)) for row in rows),
                                   [EOF_PACKET]):
        conn.sendall(packet(seq, payload))
        seq = (seq + 1) & 0xFF


def answer_every_statement(conn, captured):
    while True:
        request = read_packet(conn, captured)
        if request is None or request[1][:1] == b"\x01":
            return
        send_result(conn, [b"a"], [[b"latin1"]])


def answer_with_many_rows(conn, captured, count):
    if read_packet(conn, captured) is None:
        return
    filler = b"x" * ((1 << 20) - 1024)
    send_result(conn, [b"a", b"b"],
                itertools.chain([[b"latin1", b"latin1"]], itertools.repeat([filler, b"latin1"], count)))
    if read_packet(conn, captured) is not None:
        conn.sendall(packet(1, b"\xff" + struct.pack("<H", 1105) + b"#HY000rows all read"))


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
        if mode in ("one-column", "many-rows"):
            conn.sendall(packet(2, b"\x00\x00\x00\x02\x00\x00\x00"))
            if mode == "one-column":
                answer_every_statement(conn, captured)
            else:
                answer_with_many_rows(conn, captured, int(sys.argv[4]))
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
