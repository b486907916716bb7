#!/usr/bin/python3
"""An RTMPT tunnel server for the tests: takes HTTP POST requests on one
kept-alive connection and logs every request line with its body length as
JSON lines.

usage: rtmpt_server.py PORT LOG MODE [BACKEND_PORT]

MODE relay: "open" connects to 127.0.0.1:BACKEND_PORT (nginx), "send" passes
the body on, every response carries the polling byte and what the backend
sent meanwhile, "idle" waits briefly for it, "close" ends the session.
The other modes script the answer to "open" and then answer every request
with a body of the polling byte only, closing the connection on "idle":
  poll-only     a usual "Content-Length" header
  content-case  the header written "content-LENGTH"
  no-length     no length header
  zero-length   "Content-Length: 0" and no body
"""

import json
import select
import socket
import sys
import threading

PORT, LOG, MODE = int(sys.argv[1]), sys.argv[2], sys.argv[3]
BACKEND = int(sys.argv[4]) if len(sys.argv) > 4 else 0
MAX_HEADER = 8192
log_lock = threading.Lock()


def log(entry):
    with log_lock, open(LOG, "a") as f:
        f.write(json.dumps(entry) + "\n")


def read_request(conn, pending):
    """One request: (request line, body) or None when the peer closed."""
    while b"\r\n\r\n" not in pending[0]:
        if len(pending[0]) > MAX_HEADER:
            return None
        data = conn.recv(65536)
        if not data:
            return None
        pending[0] += data
    head, rest = pending[0].split(b"\r\n\r\n", 1)
    lines = head.decode("latin-1").split("\r\n")
    length = 0
    for line in lines[1:]:
        name, _, value = line.partition(":")
        if name.strip().lower() == "content-length":
            length = int(value.strip())
    while len(rest) < length:
        data = conn.recv(65536)
        if not data:
            return None
        rest += data
    pending[0] = rest[length:]
    return lines[0], rest[:length]


def respond(conn, body, length_header="Content-Length"):
    head = "HTTP/1.1 200 OK\r\nContent-Type: application/x-fcs\r\n"
    if length_header:
        head += "%s: %d\r\n" % (length_header, len(body))
    head += "Connection: Keep-Alive\r\n\r\n"
    conn.sendall(head.encode() + body)


def drain(backend, wait):
    """What the backend sent, waiting up to wait seconds for a first byte."""
    out = b""
    timeout = wait
    while backend is not None:
        ready, _, _ = select.select([backend], [], [], timeout)
        if not ready:
            break
        data = backend.recv(65536)
        if not data:
            break
        out += data
        timeout = 0.002
    return out


def serve(conn):
    pending = [b""]
    backend = None
    try:
        while True:
            request = read_request(conn, pending)
            if request is None:
                break
            line, body = request
            log({"request": line, "length": len(body)})
            command = line.split(" ")[1].split("/")[1]
            if MODE == "relay":
                if command == "open":
                    backend = socket.create_connection(("127.0.0.1", BACKEND))
                    respond(conn, b"tunnel1\n")
                elif command == "send":
                    backend.sendall(body)
                    respond(conn, b"\x01" + drain(backend, 0.005))
                elif command == "idle":
                    respond(conn, b"\x01" + drain(backend, 0.05))
                else:
                    respond(conn, b"\x00")
                    break
                continue
            if command == "open":
                if MODE == "no-length":
                    respond(conn, b"tunnel1\n", None)
                elif MODE == "zero-length":
                    respond(conn, b"", "Content-Length")
                elif MODE == "content-case":
                    respond(conn, b"tunnel1\n", "content-LENGTH")
                else:
                    respond(conn, b"tunnel1\n")
            elif command == "idle":
                break
            else:
                respond(conn, b"\x01")
    finally:
        if backend is not None:
            backend.close()
        conn.close()


def main():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", PORT))
    listener.listen(4)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


main()
