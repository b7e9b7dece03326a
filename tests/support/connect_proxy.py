#!/usr/bin/env python3
"""An HTTP proxy for the update query tests, on 127.0.0.1: it tunnels CONNECT requests
("tunnel") or refuses them with 403 ("refuse").

Prints "port P" when ready, then "CONNECT host:port" for every tunnel asked for. Ends by itself
when its standard input closes (the test ended) or after an hour.

Usage: connect_proxy.py tunnel|refuse
"""
import os
import socket
import sys
import threading

mode = sys.argv[1]


def pipe(source, target):
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            target.sendall(data)
    except OSError:
        pass
    for s in (source, target):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def serve(client):
    head = b""
    while b"\r\n\r\n" not in head:
        data = client.recv(4096)
        if not data:
            client.close()
            return
        head += data
    request_line = head.split(b"\r\n", 1)[0].decode("latin-1")
    sys.stdout.write(request_line.rsplit(" ", 1)[0] + "\n")
    sys.stdout.flush()
    method, target = request_line.split(" ")[:2]
    if method != "CONNECT" or mode == "refuse":
        client.sendall(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
        client.close()
        return
    host, port = target.rsplit(":", 1)
    try:
        upstream = socket.create_connection((host.strip("[]"), int(port)), timeout=10)
    except OSError:
        client.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
        client.close()
        return
    upstream.settimeout(None)
    client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
    rest = head.split(b"\r\n\r\n", 1)[1]
    if rest:
        upstream.sendall(rest)
    threading.Thread(target=pipe, args=(client, upstream), daemon=True).start()
    pipe(upstream, client)


def main():
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    sys.stdout.write("port %d\n" % listener.getsockname()[1])
    sys.stdout.flush()

    def accept():
        while True:
            client, _ = listener.accept()
            threading.Thread(target=serve, args=(client,), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    deadline = threading.Timer(3600, lambda: os._exit(0))
    deadline.daemon = True
    deadline.start()
    sys.stdin.buffer.read()
    os._exit(0)


main()
