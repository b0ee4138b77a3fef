#!/usr/bin/env python3
"""Lays a zip of many stored members fast: lay_many_zip.py ZIP COUNT [BYTES].

Member k is named k in seven digits and holds BYTES bytes (default 0): its
name, "MZ" in every 1000th, then zeros, cut to BYTES. The end is zip64's (its end record and locator), as it
must be past 65,534 entries; places and sizes fit the directory's own fields.
"""
import struct
import sys
import zlib


def write_zip64_end(out, count, directory_size, at):
    """Ends a zip of count entries whose directory of directory_size bytes starts at at:
    the zip64 end record, its locator, and the plain end with its fields capped."""
    end64 = at + directory_size
    out.write(struct.pack('<4sQHHIIQQQQ', b'PK\x06\x06', 44, 45, 45, 0, 0, count, count,
                          directory_size, at))
    out.write(struct.pack('<4sIQI', b'PK\x06\x07', 0, end64, 1))
    out.write(struct.pack('<4sHHHHIIH', b'PK\x05\x06', 0, 0, min(count, 0xFFFF),
                          min(count, 0xFFFF), min(directory_size, 0xFFFFFFFF),
                          min(at, 0xFFFFFFFF), 0))


def lay(path, count, size):
    local = bytearray()
    directory = bytearray()
    for k in range(count):
        name = b'%07d' % k
        data = (name + (b'MZ' if k % 1000 == 0 else b'') + bytes(size))[:size]
        crc = zlib.crc32(data)
        directory += struct.pack('<4sHHHHHHIIIHHHHHII', b'PK\x01\x02', 20, 10, 0, 0, 0, 0x21,
                                 crc, len(data), len(data), len(name), 0, 0, 0, 0, 0,
                                 len(local)) + name
        local += struct.pack('<4sHHHHHIIIHH', b'PK\x03\x04', 10, 0, 0, 0, 0x21, crc, len(data),
                             len(data), len(name), 0) + name + data
    with open(path, 'wb') as out:
        out.write(local)
        out.write(directory)
        write_zip64_end(out, count, len(directory), len(local))


if __name__ == '__main__':
    lay(sys.argv[1], int(sys.argv[2]), int(sys.argv[3]) if len(sys.argv) > 3 else 0)
