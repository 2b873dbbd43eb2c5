#!/usr/bin/env python3
"""A TCP relay on 127.0.0.1 that delays every byte, each way, as a distant
server's network would: a round trip through it takes DELAY_MS more.

    delay_relay.py SERVER_PORT PORTFILE DELAY_MS SECONDS

Relays every connection to 127.0.0.1:SERVER_PORT, holding what either side
sends for DELAY_MS / 2 before passing it on, in order. Writes the port it
listens on to PORTFILE, and ends by itself after SECONDS.

One thread waits for data and for the next piece that is due alike: a
hand-over between threads would add a wake-up to every piece, more of one
after an idle moment than in a busy one. select() takes its timeout in
microseconds (epoll only in milliseconds).
"""
import heapq
import itertools
import selectors
import socket
import sys
import time

from loopback_relay import close, listen


def main():
    server_port, portfile = int(sys.argv[1]), sys.argv[2]
    hold = float(sys.argv[3]) / 2000.0
    end = time.monotonic() + float(sys.argv[4])
    listener = listen(portfile)
    sel = selectors.SelectSelector()
    sel.register(listener, selectors.EVENT_READ)
    peers = {}
    due = []  # (when, order, to, data); data b"" ends the pair
    order = itertools.count()
    while True:
        now = time.monotonic()
        if now >= end:
            return
        wait = end - now
        if due:
            wait = min(wait, max(0.0, due[0][0] - now))
        for key, _ in sel.select(wait):
            conn = key.fileobj
            if conn is listener:
                client, _ = listener.accept()
                try:
                    server = socket.create_connection(("127.0.0.1", server_port))
                except OSError:
                    client.close()
                    continue
                for a, b in ((client, server), (server, client)):
                    a.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                    peers[a] = b
                    sel.register(a, selectors.EVENT_READ)
                continue
            try:
                data = conn.recv(65536)
            except OSError:
                data = b""
            if not data:
                sel.unregister(conn)
            heapq.heappush(due, (time.monotonic() + hold, next(order), peers[conn], data))
        now = time.monotonic()
        while due and due[0][0] <= now:
            _, _, to, data = heapq.heappop(due)
            if to not in peers:
                continue
            try:
                if data:
                    to.sendall(data)
                    continue
            except OSError:
                pass
            other = peers.pop(to)
            peers.pop(other, None)
            for conn in (to, other):
                try:
                    sel.unregister(conn)
                except (KeyError, ValueError):
                    pass
            close(to, other)


if __name__ == "__main__":
    main()
