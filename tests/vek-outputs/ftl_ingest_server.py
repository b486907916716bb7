#!/usr/bin/python3
"""A fake FTL ingest for the tests, on loopback.

Usage: ftl_ingest_server.py <tcp port> <log> [options]

It checks the HMAC answer to its challenge, takes the attribute lines,
answers pings, reassembles the H.264 frames of the RTP video stream (FU-A
fragments included, in sequence order), asks again with a NACK for the
packets it is told to lose, answers the speed test with the number of
packets that arrived, and can end the session with a reason. Every event is
a JSON line in the log.
"""

import argparse
import hashlib
import hmac
import json
import os
import select
import socket
import struct
import sys


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("port", type=int)
    ap.add_argument("log")
    ap.add_argument("--key", default="123-secret")
    ap.add_argument("--lose", default="", help="video sequence numbers lost once")
    ap.add_argument("--speedtest-drop", type=int, default=0,
                    help="every Nth speed-test packet does not count")
    ap.add_argument("--disconnect-after-frames", type=int, default=0)
    ap.add_argument("--reason", default="410 Stream ended by the ingest")
    ap.add_argument("--record", default="", help="Annex B file of the frames")
    ap.add_argument("--silent", action="store_true",
                    help="accept the control connection and never answer")
    ap.add_argument("--speedtest-silent", action="store_true",
                    help="never answer the speed test")
    args = ap.parse_args()

    channel_text, secret = args.key.split("-", 1)
    channel = int(channel_text)
    lose = {int(s) for s in args.lose.split(",") if s}
    log = open(args.log, "a")
    record = open(args.record, "wb") if args.record else None

    def emit(**event):
        log.write(json.dumps(event) + "\n")
        log.flush()

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", args.port))
    listener.listen(4)
    media = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    for opt in (33, socket.SO_RCVBUF):  # SO_RCVBUFFORCE needs root
        try:
            media.setsockopt(socket.SOL_SOCKET, opt, 8 << 20)
            break
        except OSError:
            pass
    media.bind(("127.0.0.1", 0))
    media_port = media.getsockname()[1]

    class Session:
        def __init__(self, sock):
            self.sock = sock
            self.buf = b""
            self.nonce = None
            self.logged_in = False
            self.peer = None
            self.packets = {}
            self.next_seq = 0
            self.frame = None
            self.frames = 0
            self.lost = set()
            self.speed_received = 0
            self.speed_seen = 0

    sessions = []

    def send(s, text):
        try:
            s.sock.sendall(text.encode())
        except OSError:
            pass

    def end(s):
        if s in sessions:
            sessions.remove(s)
        s.sock.close()

    def flush_frame(s, marker):
        f = s.frame
        s.frame = None
        if f is None:
            return
        s.frames += 1
        emit(event="frame", ts=f["ts"], marker=marker,
             nals=[n.hex() for n in f["nals"]])
        if record:
            for n in f["nals"]:
                record.write(b"\0\0\0\1" + n)
            record.flush()
        if args.disconnect_after_frames and s.frames == args.disconnect_after_frames:
            emit(event="ingest_disconnect", reason=args.reason)
            send(s, args.reason + "\n")
            end(s)

    def take_video(s, ts, marker, payload):
        if s.frame is not None and s.frame["ts"] != ts:
            flush_frame(s, False)
        if s.frame is None:
            s.frame = {"ts": ts, "nals": []}
        nal_type = payload[0] & 0x1F
        if nal_type == 28:
            if len(payload) < 2:
                return
            if payload[1] & 0x80:
                s.frame["nals"].append(
                    bytearray([(payload[0] & 0xE0) | (payload[1] & 0x1F)]))
            if s.frame["nals"]:
                s.frame["nals"][-1] += payload[2:]
        else:
            s.frame["nals"].append(bytearray(payload))
        if marker:
            flush_frame(s, True)

    def on_datagram(data, addr):
        s = next((x for x in sessions if x.logged_in), None)
        if s is None or len(data) < 12:
            return
        s.peer = addr
        pt = data[1] & 0x7F
        marker = bool(data[1] & 0x80)
        seq, ts, ssrc = struct.unpack("!HII", data[2:12])
        payload = data[12:]
        if pt == 127:
            s.speed_seen += 1
            if not (args.speedtest_drop and s.speed_seen % args.speedtest_drop == 0):
                s.speed_received += 1
        elif pt == 97:
            emit(event="audio", ts=ts, data=payload.hex())
        elif pt == 96:
            if seq in lose and seq not in s.lost:
                s.lost.add(seq)
                emit(event="nack", seq=seq)
                nack = struct.pack("!BBHIIHH", 0x81, 205, 3, 0, ssrc, seq, 0)
                media.sendto(nack, addr)
                return
            s.packets[seq] = (ts, marker, payload)
            while s.next_seq in s.packets and s in sessions:
                ts, marker, payload = s.packets.pop(s.next_seq)
                s.next_seq = (s.next_seq + 1) & 0xFFFF
                take_video(s, ts, marker, payload)

    def on_line(s, line):
        if line == "HMAC":
            s.nonce = os.urandom(64)
            send(s, "200 " + s.nonce.hex() + "\n")
        elif line.startswith("CONNECT "):
            parts = line.split(" ")
            ok = False
            if len(parts) == 3 and s.nonce is not None and parts[2].startswith("$"):
                want = hmac.new(secret.encode(), s.nonce, hashlib.sha512).hexdigest()
                ok = parts[1] == str(channel) and hmac.compare_digest(parts[2][1:], want)
            emit(event="login", ok=ok)
            if ok:
                s.logged_in = True
                send(s, "200\n")
            else:
                send(s, "401 Invalid key\n")
        elif not s.logged_in:
            send(s, "400 Log in first\n")
        elif line == ".":
            emit(event="attributes_done")
            send(s, "200 hi. Use UDP port %d\n" % media_port)
        elif line.startswith("PING"):
            send(s, "201\n")
        elif line.startswith("SPEEDTEST "):
            emit(event="speedtest", sent=int(line.split(" ")[1]),
                 received=s.speed_received)
            if not args.speedtest_silent:
                send(s, "200 %d\n" % s.speed_received)
            s.speed_received = s.speed_seen = 0
        elif line == "DISCONNECT":
            emit(event="disconnect")
            end(s)
        elif ": " in line:
            name, value = line.split(": ", 1)
            emit(event="attribute", name=name, value=value)
        else:
            send(s, "400 Unknown request\n")

    silent = []
    while True:
        socks = [listener, media] + [s.sock for s in sessions]
        ready, _, _ = select.select(socks, [], [])
        # datagrams first: a speed-test count then includes every packet
        # sent before the line that asks for it
        if media in ready:
            while True:
                try:
                    data, addr = media.recvfrom(2048, socket.MSG_DONTWAIT)
                except BlockingIOError:
                    break
                on_datagram(data, addr)
        if listener in ready:
            conn, _ = listener.accept()
            emit(event="accept")
            if args.silent:
                silent.append(conn)
                continue
            sessions.append(Session(conn))
        for s in list(sessions):
            if s.sock not in ready:
                continue
            try:
                data = s.sock.recv(4096)
            except OSError:
                data = b""
            if not data:
                emit(event="closed")
                end(s)
                continue
            s.buf += data
            while b"\r\n\r\n" in s.buf and s in sessions:
                line, s.buf = s.buf.split(b"\r\n\r\n", 1)
                on_line(s, line.decode(errors="replace"))


if __name__ == "__main__":
    sys.exit(main())
