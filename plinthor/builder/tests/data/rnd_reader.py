#!/usr/bin/env python3
"""Reads a reliable-data (RND) file, written from the file layout.

Usage: rnd_reader.py RND                 describe the file
       rnd_reader.py --set-checksum RND END
                                         store Adler-32 of bytes 8..END (exclusive) at offset 4

Layout: 20-byte header {0xCAFECAFE, Adler-32, 4121, 0, 0}; entries from offset 20, each a
136-byte header {type, length word (bits 0-23 length, 24-31 pad), name[116], 3 reserved words}
and its data area; end mark 0xDADADADA; 0xFF fill. The checksum (RFC 1950 Adler-32, here
Python's zlib) covers offset 8 up to the end mark.

Prints:
  header magic=0x.. stored=0x.. computed=0x.. fixed=N size=N end=0x.. fill=ok|bad|none
  entry type=0x.. length=N pad=N name=NAME padbytes=ok|bad sha256=HEX
"""
import hashlib
import struct
import sys
import zlib


def describe(path):
    raw = open(path, "rb").read()
    magic, stored, fixed = struct.unpack_from("<III", raw, 0)
    pos = 20
    lines = []
    while pos + 4 <= len(raw):
        (etype,) = struct.unpack_from("<I", raw, pos)
        if etype == 0xDADADADA:
            break
        (word,) = struct.unpack_from("<I", raw, pos + 4)
        if word == 0xFFFFFFFF:
            break
        length, pad = word & 0xFFFFFF, word >> 24
        name = raw[pos + 8:pos + 124].split(b"\0", 1)[0].decode("utf-8", "replace")
        data = raw[pos + 136:pos + 136 + length]
        content = data[:length - pad]
        pad_ok = data[length - pad:] == b"\xff" * pad
        lines.append("entry type=0x%08X length=%d pad=%d name=%s padbytes=%s sha256=%s" % (
            etype, length, pad, name, "ok" if pad_ok else "bad", hashlib.sha256(content).hexdigest()))
        pos += 136 + length
    end = pos
    rest = raw[end + 4:]
    fill = "none" if not rest else ("ok" if rest == b"\xff" * len(rest) else "bad")
    computed = zlib.adler32(raw[8:end]) & 0xFFFFFFFF
    print("header magic=0x%08X stored=0x%08X computed=0x%08X fixed=%d size=%d end=0x%X fill=%s" % (
        magic, stored, computed, fixed, len(raw), end, fill))
    for line in lines:
        print(line)


def set_checksum(path, end):
    raw = bytearray(open(path, "rb").read())
    struct.pack_into("<I", raw, 4, zlib.adler32(bytes(raw[8:end])) & 0xFFFFFFFF)
    open(path, "wb").write(bytes(raw))


def main():
    if sys.argv[1] == "--set-checksum":
        set_checksum(sys.argv[2], int(sys.argv[3], 0))
    else:
        describe(sys.argv[1])


if __name__ == "__main__":
    main()
