#!/usr/bin/env python3
"""A TCP relay on 127.0.0.1 in front of a real server that loses one
COMMIT: the n-th COMMIT any client sends, counted over all connections.

    lossy_proxy.py SERVER_PORT PORTFILE answer|request|late N
                   [--delay SECONDS] [--lost-note FILE] [--hold-until FILE]

answer:  the COMMIT reaches the server, which commits; its answer never
         reaches the client, whose connection is closed instead.
request: the COMMIT never reaches the server; the connection is closed,
         and the server rolls the transaction back.
late:    the client's connection is closed at once, as with answer, but
         the server's stays open, idle with the transaction; the COMMIT
         reaches the server DELAY seconds later, and once it has answered
         the relay closes that connection too.

--lost-note FILE:  created once the COMMIT is lost, so a test knows when.
--hold-until FILE: connections accepted after the loss reach the server
                   only once FILE exists (the client waits for its
                   greeting meanwhile).

Answers the server gives on that connection to what came before the
COMMIT but arrive after it (the INSERT's, sent together with it) are lost
with it. Every other byte is relayed unchanged, also on later connections. Writes
the port it listens on to PORTFILE and relays until it is killed.
"""
import argparse
import os
import socket
import threading
import time

from loopback_relay import close, serve

COMMIT = b"\x03COMMIT"
QUIET = 0.2  # seconds without an answer after the lost COMMIT
lock = threading.Lock()
commits = 0
lost = threading.Event()


def read_exactly(conn, count):
    data = b""
    while len(data) < count:
        chunk = conn.recv(count - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def note_loss(args):
    lost.set()
    if args.lost_note:
        open(args.lost_note, "w").close()


def client_to_server(client, server, state, args):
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
                    this_one = commits == args.n
                if this_one:
                    # Before the client can see the loss and connect again.
                    note_loss(args)
                    state["drop_answer"] = True
                    if args.mode == "request":
                        close(client, server)
                        state["commit_sent"].set()
                        return
                    if args.mode == "late":
                        # The answer the server gives later ends its
                        # connection (server_to_client drops it).
                        close(client)
                        time.sleep(args.delay)
                        server.sendall(header + body)
                        state["commit_sent"].set()
                        return
                    server.sendall(header + body)
                    state["commit_sent"].set()
                    continue
            server.sendall(header + body)
    except OSError:
        pass
    close(client, server)


def server_to_client(client, server, state):
    try:
        while True:
            data = server.recv(65536)
            if not data:
                break
            if state["drop_answer"]:
                # Dropped, with the answers to what went before the COMMIT
                # (the INSERT's, sent together with it) that come after it;
                # the connection ends once the COMMIT is on its way and the
                # server has gone quiet after it.
                state["commit_sent"].wait()
                server.settimeout(QUIET)
                try:
                    while server.recv(65536):
                        pass
                except socket.timeout:
                    pass
                break
            client.sendall(data)
    except OSError:
        pass
    close(client, server)


def relay(client, args):
    if args.hold_until and lost.is_set():
        while not os.path.exists(args.hold_until):
            time.sleep(0.01)
    server = socket.create_connection(("127.0.0.1", args.server_port))
    state = {"drop_answer": False, "commit_sent": threading.Event()}
    threading.Thread(target=client_to_server, args=(client, server, state, args),
                     daemon=True).start()
    server_to_client(client, server, state)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("server_port", type=int)
    parser.add_argument("portfile")
    parser.add_argument("mode", choices=["answer", "request", "late"])
    parser.add_argument("n", type=int)
    parser.add_argument("--delay", type=float, default=0.0)
    parser.add_argument("--lost-note")
    parser.add_argument("--hold-until")
    args = parser.parse_args()
    serve(args.portfile,
          lambda client: threading.Thread(target=relay, args=(client, args), daemon=True).start())


if __name__ == "__main__":
    main()
