#!/usr/bin/env python3
"""Writes the seed corpora of the two decoder fuzz targets from the protocol's wire vectors:
corpus/nibble for the nibble-pair decoder, corpus/ascii for the ASCII decoder.

Each file: mode selector, address, chunk seed, then line characters (or, with bit 7 of the
selector, frame descriptions; see NibbleDecoderFuzz.cpp and AsciiDecoderFuzz.cpp)."""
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


def write(name, sel, addr, seed, body, corpus="nibble"):
    folder = os.path.join(HERE, "corpus", corpus)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as fh:
        fh.write(bytes([sel, addr, seed]) + body)


def ascii_line(start, f):
    return start.encode() + f.hex().upper().encode() + b";"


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

# The ASCII decoder: selector bit 0 the side (0 master, 1 slave), bit 7 frame descriptions.
A_MASTER, A_SLAVE = 0, 1


def with_crc(f):
    return f + bytes([crc16(f) & 0xFF, crc16(f) >> 8])


a_request = with_crc(bytes([1, 0, 3, 0]))
assert ascii_line("M", a_request) == b"M010003000128;"
a_answer = with_crc(bytes([1, 0, 3, 0, 0x42]))
write("master-answer", A_MASTER, 1, 7, ascii_line("S", a_answer), "ascii")
write("slave-request", A_SLAVE, 1, 3, ascii_line("M", a_request), "ascii")
write("slave-stray-digits-and-broadcast", A_SLAVE, 5, 5, b"0F" + ascii_line("M", with_crc(bytes([0, 0, 3, 0]))), "ascii")
write("master-lower-case", A_MASTER, 1, 9, ascii_line("S", a_answer).lower().replace(b"s", b"S", 1), "ascii")
write("master-restart-and-double-end", A_MASTER, 1, 2, b"S0100" + ascii_line("S", a_answer) + b";", "ascii")
# Frame descriptions: a good answer, garbage, a corrupted one, one with the other side's letter.
write("build-mixed", BUILD | A_MASTER, 1, 11,
      bytes([0x01, 3, 0x01, 2, 3]) + bytes([0x00, 4, 0x53, 0x30, 0x3B, 0x0D])
      + bytes([0x03, 2, 0x01, 9]) + bytes([0x11, 1, 0x01]), "ascii")
# The largest frame (8186 data bytes) fills the buffer exactly and is accepted; the same frame
# without its ";", followed by one more byte and ";", overruns the buffer: its stored 8192 bytes
# carry a valid CRC, yet it must be dropped. An overlong frame (9000 bytes) to a slave, then a
# good one.
write("build-largest", BUILD | A_MASTER, 1, 17, bytes([0x05, 0xFA, 0x1F, 0x01, 0x42]), "ascii")
write("build-overrun-valid-head", BUILD | A_MASTER, 1, 19,
      bytes([0x0D, 0xFA, 0x1F, 0x01, 0x42]) + bytes([0x00, 3]) + b"55;", "ascii")
write("build-overlong", BUILD | A_SLAVE, 1, 23, bytes([0x05, 0x28, 0x23, 0x01, 7]) + bytes([0x01, 1, 0x01]), "ascii")
