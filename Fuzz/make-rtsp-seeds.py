#!/usr/bin/env python3
"""Writes the seeds of RtspPeerFuzz (Fuzz/corpus/rtsp): what an RTSP server
answers FFmpeg's client, part by part (a line "%%" ends each part), with
three H.264 pictures and a little AAC made by ffmpeg, sent as RTP interleaved
in the connection, an RTCP sender report and, in one seed, RTCP BYE.

    python3 Fuzz/make-rtsp-seeds.py
"""
import base64
import os
import struct
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus", "rtsp")
SEPARATOR = b"\n%%\n"


def ffmpeg(arguments, path):
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y"] + arguments + [path], check=True)
    with open(path, "rb") as f:
        return f.read()


def nal_units(annexb):
    units, i = [], 0
    starts = []
    while True:
        i = annexb.find(b"\x00\x00\x01", i)
        if i < 0:
            break
        starts.append(i + 3)
        i += 3
    for n, start in enumerate(starts):
        end = starts[n + 1] - 3 if n + 1 < len(starts) else len(annexb)
        unit = annexb[start:end]
        while unit.endswith(b"\x00"):
            unit = unit[:-1]
        units.append(unit)
    return units


def rtp(payload_type, seq, timestamp, payload, marker):
    return struct.pack("!BBHII", 0x80, (0x80 if marker else 0) | payload_type, seq & 0xFFFF, timestamp, 0x1234) + payload


def interleaved(channel, packet):
    return b"$" + bytes([channel]) + struct.pack("!H", len(packet)) + packet


def h264_packets(units, seq, first_timestamp):
    """SPS and PPS with the first picture; FU-A for units above 600 bytes."""
    out, timestamp, pictures = [], first_timestamp, 0
    for unit in units:
        kind = unit[0] & 0x1F
        is_picture = kind in (1, 5)
        if len(unit) <= 600:
            out.append(interleaved(0, rtp(96, seq, timestamp, unit, is_picture)))
            seq += 1
        else:
            header, body = unit[0], unit[1:]
            for offset in range(0, len(body), 600):
                piece = body[offset:offset + 600]
                start, end = offset == 0, offset + 600 >= len(body)
                fu = bytes([(header & 0xE0) | 28, (0x80 if start else 0) | (0x40 if end else 0) | kind])
                out.append(interleaved(0, rtp(96, seq, timestamp, fu + piece, is_picture and end)))
                seq += 1
        if is_picture:
            timestamp += 3600
            pictures += 1
    return b"".join(out), seq


def aac_packets(adts, seq):
    out, offset, timestamp = [], 0, 0
    while offset + 7 <= len(adts):
        length = ((adts[offset + 3] & 0x03) << 11) | (adts[offset + 4] << 3) | (adts[offset + 5] >> 5)
        frame = adts[offset + 7:offset + length]
        au_header = struct.pack("!HH", 16, len(frame) << 3)
        out.append(interleaved(2, rtp(97, seq, timestamp, au_header + frame, True)))
        seq, timestamp, offset = seq + 1, timestamp + 1024, offset + length
    return b"".join(out)


def sender_report():
    packet = struct.pack("!BBHIIIIII", 0x80, 200, 6, 0x1234, 0xE9A1B2C3, 0, 0, 3, 1000)
    return interleaved(1, packet)


def bye(channel):
    return interleaved(channel, struct.pack("!BBHI", 0x81, 203, 1, 0x1234))


def reply(cseq, extra=b"", body=b"", status=b"200 OK"):
    head = b"RTSP/1.0 " + status + b"\r\nCSeq: " + str(cseq).encode() + b"\r\n" + extra
    if body:
        head += b"Content-Type: application/sdp\r\nContent-Length: " + str(len(body)).encode() + b"\r\n"
    return head + b"\r\n" + body


def sdp(units, audio):
    sps = next(u for u in units if u[0] & 0x1F == 7)
    pps = next(u for u in units if u[0] & 0x1F == 8)
    sets = base64.b64encode(sps) + b"," + base64.b64encode(pps)
    text = (b"v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=seed\r\nc=IN IP4 0.0.0.0\r\nt=0 0\r\na=range:npt=0-10\r\n"
            b"m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
            b"a=fmtp:96 packetization-mode=1;sprop-parameter-sets=" + sets + b"\r\na=control:track0\r\n")
    if audio:
        text += (b"m=audio 0 RTP/AVP 97\r\na=rtpmap:97 MPEG4-GENERIC/8000/1\r\n"
                 b"a=fmtp:97 streamtype=5;profile-level-id=1;mode=AAC-hbr;sizelength=13;indexlength=3;"
                 b"indexdeltalength=3;config=1588\r\na=control:track1\r\n")
    return text


def session(units, adts, audio=False, challenge=None, end=False):
    parts, cseq = [], 1
    parts.append(reply(cseq, b"Public: OPTIONS, DESCRIBE, SETUP, PLAY, PAUSE, TEARDOWN\r\n"))
    cseq += 1
    if challenge:
        parts.append(reply(cseq, b"WWW-Authenticate: " + challenge + b"\r\n", status=b"401 Unauthorized"))
        cseq += 1
    parts.append(reply(cseq, b"Content-Base: rtsp://127.0.0.1/live/\r\n", sdp(units, audio)))
    cseq += 1
    for track in range(2 if audio else 1):
        transport = b"Transport: RTP/AVP/TCP;unicast;interleaved=%d-%d\r\n" % (2 * track, 2 * track + 1)
        parts.append(reply(cseq, transport + b"Session: 4D2;timeout=60\r\n"))
        cseq += 1
    media, seq = h264_packets(units, 1, 90000)
    play = reply(cseq, b"Session: 4D2\r\nRange: npt=0.000-\r\nRTP-Info: url=track0;seq=1;rtptime=90000\r\n")
    ending = (bye(1) + (bye(3) if audio else b"")) if end else b""
    parts.append(play + sender_report() + media + (aac_packets(adts, 1) if audio else b"") + ending)
    cseq += 1
    parts.append(reply(cseq, b"Session: 4D2\r\n"))  # PAUSE
    cseq += 1
    parts.append(reply(cseq, b"Session: 4D2\r\n"))  # PLAY
    cseq += 1
    later, _ = h264_packets(units, seq, 180000)
    parts.append(reply(cseq, b"Session: 4D2\r\nRange: npt=1.000-\r\n") + later)  # PLAY with a range
    return SEPARATOR.join(parts)


def main():
    with tempfile.TemporaryDirectory() as work:
        annexb = ffmpeg(["-f", "lavfi", "-i", "testsrc=size=64x48:rate=25", "-frames:v", "3", "-pix_fmt", "yuv420p",
                         "-c:v", "libx264", "-profile:v", "baseline", "-bf", "0", "-bsf:v", "h264_mp4toannexb",
                         "-f", "h264"], os.path.join(work, "v.h264"))
        adts = ffmpeg(["-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000", "-t", "0.1", "-c:a", "aac",
                       "-b:a", "16k", "-f", "adts"], os.path.join(work, "a.aac"))
    units = [u for u in nal_units(annexb) if u and u[0] & 0x1F in (1, 5, 7, 8)]
    os.makedirs(OUT, exist_ok=True)
    seeds = {
        "h264-tcp.bin": session(units, adts),
        "h264-aac-tcp.bin": session(units, adts, audio=True),
        "h264-aac-bye.bin": session(units, adts, audio=True, end=True),
        "basic-auth.bin": session(units, adts, challenge=b'Basic realm="seed"'),
        "digest-auth.bin": session(units, adts, challenge=b'Digest realm="seed", nonce="0a4f113b"'),
    }
    for name, data in seeds.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
