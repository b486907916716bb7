#!/usr/bin/python3
"""A scripted RTMP server for the library's tests: plays one scenario, logs
every command it receives as JSON lines, and checks the authentication
tokens with its own hashing (hashlib, base64), independent of the client.

Scenarios of a misbehaving server: "silent" accepts and never answers,
"drip" sends one byte every 5 s, "late" answers only after 3 s, "stall"
publishes and then stops reading (small receive buffer), "slow" publishes
and then reads 64 KiB every 0.5 s, "trickle" publishes and then sends one
message a byte a second while reading all (logging each byte's count as
"trickled"), "huge" answers connect with one
message of 16 MiB - 1 bytes, "partials" answers connect with the first chunk
of a 64 KiB message on each of 4,000 chunk streams, "props" answers connect
with a result of 5,001 values (5 KiB). These two then hold the connection
without a word. "capture" publishes and then writes every byte it receives
to LOG.wire, logging "captured" with the count when the client leaves.

usage: rtmp_script_server.py PORT LOG SCENARIO [USER PASSWORD]
"""

import base64
import hashlib
import json
import re
import socket
import struct
import sys
import threading
import time

PORT, LOG, SCENARIO = int(sys.argv[1]), sys.argv[2], sys.argv[3]
USER = sys.argv[4] if len(sys.argv) > 4 else "alice"
PASSWORD = sys.argv[5] if len(sys.argv) > 5 else "s3cret!"
SALT, CHALLENGE, OPAQUE, NONCE = "c2FsdA", "Y2hhbA", "b3BhcXVl", "bm9uY2U"


def log(entry):
    with open(LOG, "a") as f:
        f.write(json.dumps(entry) + "\n")


# ---- AMF0 -----------------------------------------------------------------

def amf_decode(data, pos=0, depth=0):
    marker = data[pos]
    pos += 1
    if marker == 0:
        return struct.unpack(">d", data[pos:pos + 8])[0], pos + 8
    if marker == 1:
        return data[pos] != 0, pos + 1
    if marker == 2:
        n = struct.unpack(">H", data[pos:pos + 2])[0]
        return data[pos + 2:pos + 2 + n].decode("utf-8", "replace"), pos + 2 + n
    if marker in (3, 8):
        if marker == 8:
            pos += 4
        obj = {}
        while pos + 3 <= len(data) and data[pos:pos + 3] != b"\x00\x00\x09":
            n = struct.unpack(">H", data[pos:pos + 2])[0]
            key = data[pos + 2:pos + 2 + n].decode()
            obj[key], pos = amf_decode(data, pos + 2 + n, depth + 1)
        return obj, pos + 3
    if marker in (5, 6):
        return None, pos
    raise ValueError("marker %d" % marker)


def amf_decode_all(data):
    values, pos = [], 0
    while pos < len(data):
        v, pos = amf_decode(data, pos)
        values.append(v)
    return values


def amf_encode(v):
    if v is None:
        return b"\x05"
    if isinstance(v, bool):
        return b"\x01" + (b"\x01" if v else b"\x00")
    if isinstance(v, (int, float)):
        return b"\x00" + struct.pack(">d", float(v))
    if isinstance(v, str):
        b = v.encode()
        return b"\x02" + struct.pack(">H", len(b)) + b
    if isinstance(v, dict):
        out = b"\x03"
        for k, x in v.items():
            kb = k.encode()
            out += struct.pack(">H", len(kb)) + kb + amf_encode(x)
        return out + b"\x00\x00\x09"
    raise ValueError(type(v))


# ---- connection -----------------------------------------------------------

class Conn:
    def __init__(self, sock, number):
        self.sock, self.number = sock, number
        self.buf = b""
        self.in_chunk = 128
        self.prev = {}  # csid -> [ts, size, type, msid]
        self.partial = {}  # csid -> bytes

    def read(self, n):
        while len(self.buf) < n:
            data = self.sock.recv(65536)
            if not data:
                raise EOFError()
            self.buf += data
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def handshake(self):
        c0c1 = self.read(1537)
        self.sock.sendall(b"\x03" + bytes(1536) + c0c1[1:])
        self.read(1536)

    def read_message(self):
        while True:
            b0 = self.read(1)[0]
            fmt, csid = b0 >> 6, b0 & 0x3F
            if csid == 0:
                csid = self.read(1)[0] + 64
            elif csid == 1:
                lo, hi = self.read(2)
                csid = hi * 256 + lo + 64
            st = self.prev.setdefault(csid, [0, 0, 0, 0])
            hdr = self.read([11, 7, 3, 0][fmt])
            if fmt <= 2:
                st[0] = int.from_bytes(hdr[0:3], "big")
            if fmt <= 1:
                st[1] = int.from_bytes(hdr[3:6], "big")
                st[2] = hdr[6]
            if fmt == 0:
                st[3] = struct.unpack("<I", hdr[7:11])[0]
            if fmt <= 2 and st[0] == 0xFFFFFF:
                self.read(4)
            body = self.partial.get(csid, b"")
            body += self.read(min(self.in_chunk, st[1] - len(body)))
            if len(body) < st[1]:
                self.partial[csid] = body
                continue
            self.partial[csid] = b""
            if st[2] == 1:
                self.in_chunk = struct.unpack(">I", body[:4])[0]
                continue
            return st[2], st[3], body

    def send(self, csid, type_, msid, body, ts=0):
        out = bytes([csid]) + ts.to_bytes(3, "big") + len(body).to_bytes(3, "big")
        out += bytes([type_]) + struct.pack("<I", msid)
        for i in range(0, len(body), 128):
            if i:
                out += bytes([0xC0 | csid])
            out += body[i:i + 128]
        self.sock.sendall(out)

    def command(self, *values, msid=0):
        self.send(3, 20, msid, b"".join(amf_encode(v) for v in values))

    def status(self, code, description="", msid=1):
        self.command("onStatus", 0, None,
                     {"level": "error" if "Publish.Start" not in code else "status",
                      "code": code, "description": description}, msid=msid)

    def result(self, txn, value=None):
        self.command("_result", txn, None, value)

    def error(self, txn, description):
        self.command("_error", txn, None,
                     {"level": "error", "code": "NetConnection.Connect.Rejected",
                      "description": description})


def first_chunk(csid, type_, size, data):
    """A type-0 chunk of a message of size bytes on a chunk stream of 64 or
    more, carrying data."""
    if csid < 320:
        basic = bytes([0, csid - 64])
    else:
        basic = bytes([1, (csid - 64) & 0xFF, (csid - 64) >> 8])
    return basic + bytes(3) + size.to_bytes(3, "big") + bytes([type_]) + bytes(4) + data


# ---- authentication ---------------------------------------------------------

def b64md5(text):
    return base64.b64encode(hashlib.md5(text.encode()).digest()).decode()


def hexmd5(text):
    return hashlib.md5(text.encode()).hexdigest()


def params(app):
    out = {}
    for part in re.split(r"[?&]", app)[1:]:
        k, sep, v = part.partition("=")
        if sep:
            out[k] = v
    return out


def auth_reply(app, first_app):
    """None to accept, else the description of an _error to send."""
    p = params(app)
    reject = "[ AccessManager.Reject ] : [ %s ] : "
    if SCENARIO.startswith("adobe") or SCENARIO in ("wrongpass", "nosuchuser", "403twice"):
        mod = "authmod=adobe"
        if p.get("authmod") != "adobe":
            return reject % ("code=403 need auth; " + mod)
        if "response" not in p:
            if SCENARIO == "403twice":
                return reject % ("code=403 need auth; " + mod)
            if SCENARIO == "nosuchuser":
                return reject % mod + "?reason=nosuchuser"
            extra = "" if SCENARIO == "adobe-noopaque" else "&opaque=" + OPAQUE
            return (reject % mod + "?reason=needauth&user=%s&salt=%s&challenge=%s%s"
                    % (USER, SALT, CHALLENGE, extra))
        middle = CHALLENGE if SCENARIO == "adobe-noopaque" else OPAQUE
        expected = b64md5(b64md5(USER + SALT + PASSWORD) + middle + p["challenge"])
        ok = (p["response"] == expected and p["user"] == USER and
              p["opaque"] == ("" if SCENARIO == "adobe-noopaque" else OPAQUE) and
              len(base64.b64decode(p["challenge"])) == 4 and SCENARIO != "wrongpass")
        log({"conn": 0, "auth_ok": ok})
        return None if ok else reject % mod + "?reason=authfailed"
    if SCENARIO.startswith("llnw"):
        mod = "authmod=llnw"
        if p.get("authmod") != "llnw":
            return reject % ("code=403 need auth; " + mod)
        if "response" not in p:
            return reject % mod + "?reason=needauth&user=%s&nonce=%s" % (USER, NONCE)
        app_part = first_app.split("?", 1)[0]
        if "/" not in app_part:
            app_part += "/_definst_"
        ha1 = hexmd5("%s:live:%s" % (USER, PASSWORD))
        ha2 = hexmd5("publish:/" + app_part)
        expected = hexmd5("%s:%s:%s:%s:auth:%s" % (ha1, p["nonce"], p["nc"], p["cnonce"], ha2))
        ok = (p["response"] == expected and p["nc"] == "00000001" and
              len(p["cnonce"]) == 8 and SCENARIO != "llnw-authfail")
        log({"conn": 0, "auth_ok": ok})
        return None if ok else reject % mod + "?reason=authfail"
    return None


# ---- scenario ---------------------------------------------------------------

def hold(conn):
    """Reads nothing more and keeps the connection until the client leaves
    (a closed peer shows as readable with no data)."""
    conn.sock.settimeout(None)
    while True:
        time.sleep(0.2)
        try:
            if conn.sock.recv(1, socket.MSG_PEEK | socket.MSG_DONTWAIT) == b"":
                return
        except BlockingIOError:
            pass


def read_slowly(conn):
    """Takes 64 KiB every 0.5 s until the client leaves."""
    conn.sock.settimeout(None)
    while conn.sock.recv(65536):
        time.sleep(0.5)


def trickle(conn):
    """Reads everything the client sends on a thread of its own and sends
    one 64-byte command message a byte a second (for at most 40 s)."""
    def drain():
        try:
            while conn.sock.recv(65536):
                pass
        except OSError:
            pass
    reader = threading.Thread(target=drain, daemon=True)
    reader.start()
    message = bytes([3]) + bytes(3) + (64).to_bytes(3, "big") + bytes([20]) + bytes(4)
    message += b"\x05" * 64
    try:
        for count, byte in enumerate(message[:40], 1):
            conn.sock.sendall(bytes([byte]))
            log({"conn": conn.number, "trickled": count})
            time.sleep(1)
    except OSError:
        pass
    log({"conn": conn.number, "trickle over": True})
    reader.join()


def capture(conn):
    """Writes what the client sends from now on, as it arrived, to LOG.wire."""
    conn.sock.settimeout(None)
    with open(LOG + ".wire", "wb") as f:
        f.write(conn.buf)
        total = len(conn.buf)
        while True:
            data = conn.sock.recv(65536)
            if not data:
                break
            f.write(data)
            total += len(data)
    log({"conn": conn.number, "captured": total})


def serve(conn, state):
    if SCENARIO == "silent":
        while conn.sock.recv(65536):
            pass
        return
    if SCENARIO == "drip":
        for _ in range(120):
            conn.sock.sendall(b"\x03")
            time.sleep(5)
        return
    if SCENARIO == "late":
        time.sleep(3)
        log({"conn": conn.number, "answering": True})
    conn.handshake()
    next_id = [7]
    while True:
        type_, msid, body = conn.read_message()
        if type_ != 20:
            continue
        values = amf_decode_all(body)
        name, txn = values[0], values[1]
        args = values[2:]
        log({"conn": conn.number, "cmd": name, "txn": txn, "msid": msid, "args": args})

        if name == "connect":
            app = args[0].get("app", "")
            state.setdefault("first_app", app)
            reply = auth_reply(app, state["first_app"])
            if reply is not None:
                conn.error(txn, reply)
                return
            if SCENARIO == "partials":
                # each message is cut off after its first chunk; the client
                # may leave before it has read them all
                log({"conn": conn.number, "partials": True})
                conn.sock.sendall(b"".join(first_chunk(csid, 20, 0x10000, bytes(128))
                                           for csid in range(64, 4064)))
                hold(conn)
                return
            if SCENARIO == "props":
                # logged first: the client may fail and the test read the
                # log before a line written after the reply
                log({"conn": conn.number, "props": True})
                conn.command("_result", txn, None, *([None] * 4998))
                hold(conn)
                return
            if SCENARIO == "huge":
                # a message header for 16 MiB - 1 bytes of AMF nulls
                size = 0xFFFFFF
                conn.sock.sendall(bytes([3]) + bytes(3) + size.to_bytes(3, "big") +
                                  bytes([20]) + bytes(4))
                body = b"\x05" * size
                conn.sock.sendall(b"\xC3".join(body[i:i + 128]
                                                for i in range(0, size, 128)))
                continue
            conn.result(txn, {"level": "status", "code": "NetConnection.Connect.Success",
                              "description": "Connection succeeded."})
            if SCENARIO == "bwdone":
                conn.command("onBWDone", 0, None)
            if SCENARIO == "ping":
                conn.command("ping", 42, None)
            if SCENARIO == "close":
                conn.command("close", 0, None)
        elif name in ("releaseStream", "FCPublish"):
            if SCENARIO == "errors":
                conn.command("_error", txn, None, {"code": "NetStream.Failed"})
        elif name == "createStream":
            conn.result(txn, next_id[0])
            next_id[0] += 2
        elif name == "_checkbw":
            conn.command("_onbwcheck", 0, None)
        elif name == "_result" and SCENARIO == "bwdone":
            # the client answered the check: done, then a second onBWDone,
            # and only then the publish status
            conn.command("_onbwdone", 0, None)
            conn.command("onBWDone", 0, None)
            state["bw_done"] = True
            if "held" in state:
                conn.status("NetStream.Publish.Start", "Publishing", msid=state.pop("held"))
        elif name == "publish":
            if SCENARIO.startswith("status:"):
                conn.status(SCENARIO[7:], "Stream " + args[1] + " is denied", msid=msid)
            elif SCENARIO == "bwdone" and not state.get("bw_done"):
                state["held"] = msid
            else:
                conn.status("NetStream.Publish.Start", "Publishing", msid=msid)
                if SCENARIO == "stall":
                    log({"conn": conn.number, "stalled": True})
                    hold(conn)
                    return
                if SCENARIO == "slow":
                    log({"conn": conn.number, "slow": True})
                    read_slowly(conn)
                    return
                if SCENARIO == "trickle":
                    log({"conn": conn.number, "trickling": True})
                    trickle(conn)
                    return
                if SCENARIO == "capture":
                    capture(conn)
                    return


def main():
    lsock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    lsock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    if SCENARIO == "stall":
        # accepted sockets inherit it: the window closes after a few KiB
        lsock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    lsock.bind(("127.0.0.1", PORT))
    lsock.listen(4)
    state = {}
    number = 0
    while True:
        sock, _ = lsock.accept()
        number += 1
        log({"conn": number, "accepted": True})
        try:
            serve(Conn(sock, number), state)
        except (EOFError, ConnectionError):
            pass
        sock.close()


if __name__ == "__main__":
    main()
