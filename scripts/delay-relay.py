#!/usr/bin/env python3
"""A TCP relay on 127.0.0.1 that delays every byte, each way, as a distant
server's network would: a round trip through it takes DELAY_MS more.

    delay-relay.py SERVER_PORT PORTFILE DELAY_MS SECONDS

Relays every connection to 127.0.0.1:SERVER_PORT, holding what either side
sends for DELAY_MS / 2 before passing it on, in order. Writes the port it
listens on to PORTFILE, and ends by itself after SECONDS.
"""
import collections
import os
import socket
import sys
import threading
import time

from loopback_relay import close, serve


def no_delay(conn):
    conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)


def relay(source, target, hold):
    """Passes what source sends on to target, each piece hold seconds
    after it came: a reader queues, a writer sends when due."""
    queue = collections.deque()
    ready = threading.Condition()

    def read():
        try:
            while True:
                data = source.recv(65536)
                with ready:
                    queue.append((time.monotonic() + hold, data))
                    ready.notify()
                if not data:
                    return
        except OSError:
            with ready:
                queue.append((0.0, b""))
                ready.notify()

    def write():
        try:
            while True:
                with ready:
                    while not queue:
                        ready.wait()
                    due, data = queue.popleft()
                wait = due - time.monotonic()
                if wait > 0:
                    time.sleep(wait)
                if not data:
                    break
                target.sendall(data)
        except OSError:
            pass
        close(source, target)

    threading.Thread(target=read, daemon=True).start()
    threading.Thread(target=write, daemon=True).start()


def main():
    server_port, portfile = int(sys.argv[1]), sys.argv[2]
    hold = float(sys.argv[3]) / 2000.0
    seconds = float(sys.argv[4])
    # Whatever happens to the caller, the relay does not outlive its time.
    threading.Timer(seconds, lambda: os._exit(0)).start()

    def handle(client):
        try:
            server = socket.create_connection(("127.0.0.1", server_port))
        except OSError:
            client.close()
            return
        no_delay(client)
        no_delay(server)
        relay(client, server, hold)
        relay(server, client, hold)

    serve(portfile, handle)


if __name__ == "__main__":
    main()
