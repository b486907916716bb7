#!/usr/bin/env python3
"""An HLS ingest for the tests: HTTP/1.1 with persistent connections; each
PUT or POST body (chunked or sized) is stored under its path below the root.
Arguments: root folder, file to write the bound loopback port to. One line
per request goes to <root>/requests.log: method, path, user agent."""

import http.server
import os
import sys
import threading

ROOT = os.path.realpath(sys.argv[1])
LOG_LOCK = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def read_body(self):
        if "chunked" in self.headers.get("Transfer-Encoding", "").lower():
            body = bytearray()
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline().strip():
                        pass
                    return bytes(body)
                body += self.rfile.read(size)
                self.rfile.readline()
        return self.rfile.read(int(self.headers.get("Content-Length", "0")))

    def log_request_line(self):
        with LOG_LOCK, open(os.path.join(ROOT, "requests.log"), "a") as log:
            log.write("%s %s %s\n" % (self.command, self.path,
                                      self.headers.get("User-Agent", "")))

    def answer(self, code):
        self.send_response(code)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_PUT(self):
        body = self.read_body()
        self.log_request_line()
        target = os.path.realpath(os.path.join(ROOT, self.path.split("?")[0].lstrip("/")))
        if not target.startswith(ROOT + os.sep):
            self.answer(403)
            return
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target + ".part", "wb") as f:
            f.write(body)
        os.replace(target + ".part", target)
        self.answer(201)

    do_POST = do_PUT

    def do_DELETE(self):
        self.log_request_line()
        self.answer(204)


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    with open(sys.argv[2] + ".part", "w") as f:
        f.write(str(server.server_address[1]))
    os.replace(sys.argv[2] + ".part", sys.argv[2])
    server.serve_forever()


if __name__ == "__main__":
    main()
