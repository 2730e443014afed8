#!/usr/bin/env python3
"""Holds N loopback sockets open against host:port, each sending one header byte per second
(re-opening a socket when the server closes it), until killed. Usage: slow_clients.py port [n]"""
import selectors
import socket
import sys
import time

port = int(sys.argv[1])
n = int(sys.argv[2]) if len(sys.argv) > 2 else 200
request = b"GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nX-Slow: " % port + b"a" * 100000


def connect():
    s = socket.socket()
    s.setblocking(False)
    s.connect_ex(("127.0.0.1", port))
    return [s, 0]


socks = [connect() for _ in range(n)]
while True:
    start = time.monotonic()
    for i, entry in enumerate(socks):
        s, sent = entry
        try:
            s.send(request[sent:sent + 1])
            entry[1] += 1
        except (BlockingIOError, InterruptedError):
            pass
        except OSError:
            s.close()
            socks[i] = connect()
    time.sleep(max(0.0, 1.0 - (time.monotonic() - start)))
