#!/usr/bin/env python3
"""Signalling peer of the WebRTC tests: a websockets server with an aiortc
answerer in the same event loop. Prints "port N" once listening, then one
line per event it saw ("login ...", "candidate ...", "publish ...").

Modes: accept, refuse-login, refuse-publish, trickle, close,
close-after-answer, vp9-as-vp8, flood."""

import argparse
import asyncio
import json
import re
import ssl
import sys

import aioice.ice
import numpy
import websockets
from aiortc import RTCConfiguration, RTCPeerConnection, RTCSessionDescription
from aiortc.sdp import candidate_from_sdp


# Only loopback, in the test's own network namespace.

def _loopback_sync(*args, **kwargs):
    return ["127.0.0.1"]


aioice.ice.get_host_addresses = _loopback_sync


def say(*words):
    print(" ".join(str(w) for w in words), flush=True)


async def watch_video(track):
    """Every 15 decoded frames: count, size and the median luma of each half."""
    count = 0
    try:
        while True:
            frame = await track.recv()
            count += 1
            if count % 15 == 0:
                # The luma plane as decoded, without a range conversion.
                y = frame.reformat(format="yuv420p").to_ndarray()[:frame.height]
                half = y.shape[1] // 2
                say("video", count, frame.width, frame.height,
                    int(numpy.median(y[:, :half])), int(numpy.median(y[:, half:])))
    except Exception:
        pass


def peak_hz(samples, rate):
    spectrum = numpy.abs(numpy.fft.rfft(samples * numpy.hanning(len(samples))))
    spectrum[0] = 0
    return int(round(numpy.argmax(spectrum) * rate / len(samples)))


async def watch_audio(track):
    """Every half second of decoded audio: channels and the peak of each."""
    window = []
    try:
        while True:
            frame = await track.recv()
            channels = len(frame.layout.channels)
            data = frame.to_ndarray().reshape(-1, channels).astype(numpy.float64)
            window.append(data)
            total = sum(len(w) for w in window)
            if total >= frame.sample_rate // 2:
                block = numpy.concatenate(window)
                window = []
                peaks = [peak_hz(block[:, c], frame.sample_rate) for c in range(channels)]
                say("audio", channels, *peaks)
    except Exception:
        pass


async def serve(ws, mode, login_code, publish_code):
    pc = None
    auth = ws.request_headers.get("Authorization", "")
    try:
        async for text in ws:
            msg = json.loads(text)
            kind = msg.get("type")
            if kind == "login":
                say("login", json.dumps({"room": msg.get("room"),
                                         "streamName": msg.get("streamName"),
                                         "token": msg.get("token"),
                                         "auth": auth}))
                if mode == "refuse-login":
                    await ws.send(json.dumps({"type": "login_error", "code": login_code}))
                elif mode == "close":
                    await ws.close()
                    return
                else:
                    await ws.send(json.dumps({"type": "logged"}))
                    if mode == "flood":
                        while True:
                            await ws.send(json.dumps({"type": "candidate", "mid": "0",
                                                      "mlineIndex": 0,
                                                      "candidate": "candidate:1 1 udp 1 127.0.0.1 9 typ host"}))
                            await asyncio.sleep(0)
            elif kind == "publish":
                say("publish", json.dumps({k: msg.get(k) for k in
                                           ("videoCodec", "audioCodec", "streamName",
                                            "multisource", "sourceId")}))
                if mode == "refuse-publish":
                    await ws.send(json.dumps({"type": "publish_error", "code": publish_code}))
                    continue
                offer = msg["sdp"]
                if mode == "vp9-as-vp8":
                    # aiortc has no VP9: it takes the stream as VP8 (and
                    # decodes nothing), which still carries the transport.
                    offer = re.sub(r"a=fmtp:\d+ profile-id=\d+\r\n", "", offer)
                    offer = offer.replace("VP9/90000", "VP8/90000")
                pc = RTCPeerConnection(RTCConfiguration(iceServers=[]))

                @pc.on("track")
                def on_track(track):
                    watcher = watch_video if track.kind == "video" else watch_audio
                    asyncio.ensure_future(watcher(track))
                await pc.setRemoteDescription(RTCSessionDescription(offer, "offer"))
                await pc.setLocalDescription(await pc.createAnswer())
                answer = pc.localDescription.sdp
                if mode == "vp9-as-vp8":
                    answer = answer.replace("VP8/90000", "VP9/90000")
                if mode == "trickle":
                    # The answer goes without candidates; they follow one by one.
                    lines = answer.split("\r\n")
                    cands = [l[2:] for l in lines if l.startswith("a=candidate:")]
                    answer = "\r\n".join(l for l in lines if not l.startswith("a=candidate:")
                                         and l != "a=end-of-candidates")
                    await ws.send(json.dumps({"type": "answer", "sdp": answer}))
                    for c in cands:
                        await ws.send(json.dumps({"type": "candidate", "mid": "0",
                                                  "mlineIndex": 0, "candidate": c}))
                    await ws.send(json.dumps({"type": "candidate", "mid": "0",
                                              "mlineIndex": 0, "candidate": ""}))
                    say("sent-candidates", len(cands))
                else:
                    await ws.send(json.dumps({"type": "answer", "sdp": answer}))
                say("answered", json.dumps(answer))
                if mode == "close-after-answer":
                    await asyncio.sleep(1)
                    await ws.close()
                    return
            elif kind == "candidate":
                say("candidate", json.dumps({"mid": msg.get("mid"),
                                             "mlineIndex": msg.get("mlineIndex"),
                                             "candidate": msg.get("candidate")}))
                if pc is not None and msg.get("candidate"):
                    c = candidate_from_sdp(msg["candidate"].split(":", 1)[1])
                    c.sdpMid = msg.get("mid")
                    c.sdpMLineIndex = msg.get("mlineIndex")
                    await pc.addIceCandidate(c)
    except websockets.ConnectionClosed:
        pass
    finally:
        say("closed")
        if pc is not None:
            await pc.close()


async def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mode", default="accept")
    ap.add_argument("--cert")
    ap.add_argument("--key")
    ap.add_argument("--login-code", type=int, default=401)
    ap.add_argument("--publish-code", type=int, default=403)
    args = ap.parse_args()
    tls = None
    if args.cert:
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(args.cert, args.key)
    async with websockets.serve(
            lambda ws, *rest: serve(ws, args.mode, args.login_code, args.publish_code),
            "127.0.0.1", 0, ssl=tls, max_size=None) as server:
        port = server.sockets[0].getsockname()[1]
        say("port", port)
        await asyncio.Future()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        sys.exit(0)
