#!/usr/bin/env python3
"""lay_zipcrypto.py OUT MEMBER...: lays a zip whose members are deflated and sealed with zip's
traditional encryption, each MEMBER given as NAME=FILE:PASSWORD or NAME=FILE:PASSWORD:LURE. A
reader checks a password by one byte of the 12-byte header that opens the sealed data; with a
LURE, that header is drawn until the wrong password LURE passes the check too (about one try in
256), so that only the data tells it from the right one."""
import random
import struct
import sys
import zlib

MASK = 0xFFFFFFFF


def crc(value, byte):
    return zlib.crc32(bytes([byte]), value ^ MASK) ^ MASK


def step(keys, byte):
    k0 = crc(keys[0], byte)
    k1 = ((keys[1] + (k0 & 0xFF)) * 134775813 + 1) & MASK
    return [k0, k1, crc(keys[2], k1 >> 24)]


def keys_of(password):
    keys = [0x12345678, 0x23456789, 0x34567890]
    for byte in password.encode():
        keys = step(keys, byte)
    return keys


def pad(keys):
    t = (keys[2] | 2) & 0xFFFF
    return (t * (t ^ 1)) >> 8 & 0xFF


def seal(password, plain):
    keys, out = keys_of(password), bytearray()
    for byte in plain:
        out.append(byte ^ pad(keys))
        keys = step(keys, byte)
    return bytes(out)


def passes_check(password, sealed, check):
    keys = keys_of(password)
    for byte in sealed[:12]:
        plain = byte ^ pad(keys)
        keys = step(keys, plain)
    return plain == check


def main():
    out, members = sys.argv[1], sys.argv[2:]
    draw = random.Random(1)
    body, directory = b"", b""
    for member in members:
        name, rest = member.split("=", 1)
        parts = rest.split(":")
        source, password = parts[0], parts[1]
        lure = parts[2] if len(parts) > 2 else None
        data = open(source, "rb").read()
        check = zlib.crc32(data)
        squeeze = zlib.compressobj(9, zlib.DEFLATED, -15)
        packed = squeeze.compress(data) + squeeze.flush()
        while True:
            header = bytes(draw.randrange(256) for _ in range(11)) + bytes([check >> 24])
            sealed = seal(password, header + packed)
            if lure is None or passes_check(lure, sealed, check >> 24):
                break
        raw = name.encode()
        # Version 2.0, encrypted, deflated, 1980-01-01, CRC, sizes, name length.
        fields = struct.pack("<HHHHHIIIH", 20, 1, 8, 0, 0x21, check, len(sealed), len(data),
                             len(raw))
        directory += (struct.pack("<IH", 0x02014B50, 20) + fields +
                      struct.pack("<HHHHII", 0, 0, 0, 0, 0, len(body)) + raw)
        body += struct.pack("<I", 0x04034B50) + fields + struct.pack("<H", 0) + raw + sealed
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(members), len(members),
                      len(directory), len(body), 0)
    with open(out, "wb") as f:
        f.write(body + directory + end)


if __name__ == "__main__":
    main()
