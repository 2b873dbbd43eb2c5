"""What the relays on 127.0.0.1 in front of a test server share: the
listening socket, its port in a file, and closing relayed connections."""
import os
import socket


def close(*conns):
    for conn in conns:
        try:
            conn.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        conn.close()


def listen(portfile):
    """A socket listening on a free port of 127.0.0.1; the port is written
    to portfile, whole or not at all."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    with open(portfile + ".new", "w") as f:
        f.write(str(listener.getsockname()[1]))
    os.rename(portfile + ".new", portfile)
    return listener


def serve(portfile, handle):
    """Hands every connection to handle, for ever."""
    listener = listen(portfile)
    while True:
        client, _ = listener.accept()
        handle(client)
