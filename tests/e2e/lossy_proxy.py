#!/usr/bin/env python3
"""A TCP relay on 127.0.0.1 in front of a real server that loses one
COMMIT: the n-th COMMIT any client sends, counted over all connections.

    lossy_proxy.py SERVER_PORT PORTFILE answer|request N

answer:  the COMMIT reaches the server, which commits; its answer never
         reaches the client, whose connection is closed instead.
request: the COMMIT never reaches the server; the connection is closed,
         and the server rolls the transaction back.

Every other byte is relayed unchanged, also on later connections. Writes
the port it listens on to PORTFILE and relays until it is killed.
"""
import os
import socket
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
from loopback_relay import close_both, serve  # noqa: E402

COMMIT = b"\x03COMMIT"
lock = threading.Lock()
commits = 0


def read_exactly(conn, count):
    data = b""
    while len(data) < count:
        chunk = conn.recv(count - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def client_to_server(client, server, state, mode, lost):
    global commits
    try:
        while True:
            header = read_exactly(client, 4)
            if header is None:
                break
            body = read_exactly(client, int.from_bytes(header[:3], "little"))
            if body is None:
                break
            if body == COMMIT:
                with lock:
                    commits += 1
                    this_one = commits == lost
                if this_one and mode == "request":
                    close_both(client, server)
                    return
                if this_one:
                    state["drop_answer"] = True
            server.sendall(header + body)
    except OSError:
        pass
    close_both(client, server)


def server_to_client(client, server, state):
    try:
        while True:
            data = server.recv(65536)
            if not data or state["drop_answer"]:
                break
            client.sendall(data)
    except OSError:
        pass
    close_both(client, server)


def main():
    server_port, portfile, mode, lost = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])

    def handle(client):
        server = socket.create_connection(("127.0.0.1", int(server_port)))
        state = {"drop_answer": False}
        threading.Thread(target=client_to_server, args=(client, server, state, mode, lost),
                         daemon=True).start()
        threading.Thread(target=server_to_client, args=(client, server, state),
                         daemon=True).start()

    serve(portfile, handle)


if __name__ == "__main__":
    main()
