#!/usr/bin/env python3
"""Writes the seed corpus of the decoder fuzz target from the protocol's wire vectors.

Each file: mode selector, address, chunk seed, then line characters (or, with bit 7 of the
selector, frame descriptions; see NibbleDecoderFuzz.cpp)."""
import os

HERE = os.path.dirname(os.path.abspath(__file__))
MASTER, SLAVE, LISTENER, BUILD = 0, 1, 2, 0x80


def crc16(data):
    crc = 0xFFFF
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def frame(addr, ident, cmd, data=b""):
    f = bytes([addr, ident, cmd]) + bytes(data)
    c = crc16(f)
    return f + bytes([c & 0xFF, c >> 8])


def line(f):
    out = bytearray()
    for i, b in enumerate(f):
        hi = 0x40 | (b >> 4) | (0x80 if i == 0 else 0) | (0x20 if i == len(f) - 1 else 0)
        out += bytes([b & 0x0F, hi])
    return bytes(out)


def write(name, sel, addr, seed, body):
    with open(os.path.join(HERE, "corpus", name), "wb") as fh:
        fh.write(bytes([sel, addr, seed]) + body)


answer = frame(0x81, 0, 0, b"\x01\x02\x03")
request = frame(0x01, 0, 1)
assert request == bytes([0x01, 0x00, 0x01, 0xE1, 0xC0])
assert line(request) == bytes([0x01, 0xC0, 0x00, 0x40, 0x01, 0x40, 0x01, 0x4E, 0x00, 0x6C])

swapped = bytearray(answer)
swapped[-1], swapped[-2] = swapped[-2], swapped[-1]
four = bytes([0x81, 0x00]) + bytes([crc16(b"\x81\x00") & 0xFF, crc16(b"\x81\x00") >> 8])

write("master-answer", MASTER, 1, 7, line(answer))
write("listener-request", LISTENER, 1, 3, line(request))
write("slave17-own-and-broadcast", SLAVE, 17, 5, line(frame(0x01, 0, 1, b"\x10")) + line(frame(0x00, 0, 2)))
write("master-two-frames", MASTER, 1, 1, line(answer) + line(frame(0x81, 9, 0)))
write("master-swapped-crc", MASTER, 1, 9, bytes(line(bytes(swapped))))
write("master-four-bytes", MASTER, 1, 2, line(four))
write("listener-5a", LISTENER, 1, 4, line(frame(0x5A, 0x5A, 0x5A, b"\x5A\x5A")))
write("master-restart-midframe", MASTER, 2, 6, line(frame(0x82, 0, 0, b"abcdef"))[:7] + line(frame(0x82, 1, 0, b"x")))
# Frame descriptions: a good answer, garbage, a corrupted one and a long one (300 bytes of
# data); an overlong one (9000 bytes, past the 8192-byte buffer) followed by a good one.
write("build-mixed", BUILD | MASTER, 1, 11,
      bytes([0x01, 3, 0x81, 2, 3]) + bytes([0x00, 4, 0xC1, 0x05, 0x7F, 0x20])
      + bytes([0x03, 2, 0x81, 9]) + bytes([0x05, 0x2C, 0x01, 0x81, 0x01]))
write("build-overlong", BUILD | MASTER, 1, 23, bytes([0x05, 0x28, 0x23, 0x81, 7]) + bytes([0x01, 1, 0x81]))
write("build-slave", BUILD | SLAVE, 3, 13, bytes([0x11, 5, 0x03, 1, 2, 3, 4]) + bytes([0x21, 0]))
# The largest frame (8187 data bytes) fills the buffer exactly and is accepted; the same
# frame without its end mark, followed by one more end-marked byte, overruns the buffer: its
# stored 8192 bytes carry a valid CRC, yet it must be dropped.
write("build-largest", BUILD | MASTER, 1, 17, bytes([0x05, 0xFB, 0x1F, 0x81, 0x42]))
write("build-overrun-valid-head", BUILD | MASTER, 1, 19,
      bytes([0x0D, 0xFB, 0x1F, 0x81, 0x42]) + bytes([0x00, 2, 0x01, 0x62]))
