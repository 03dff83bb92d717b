#!/usr/bin/env python3
"""An independent reader of the image store file BinFile.bin.

Format (unsigned 32-bit little-endian numbers): image data [0, D); at D the entry count N;
N entries in ascending name order, each: L = 2 x (characters + 1), the name in UTF-16LE with
its terminating zero, six offsets Start1, End1, Start2, End2, Start3, End3; D in the last 4
bytes. A table is segmented when End1, Start2, End2 or Start3 is not 0; the image is then
[Start1, End1) + [Start2, End2) + [Start3, End3), otherwise [Start1, End3).

Prints one line per image: its name (as JSON), its length and its bytes in hexadecimal.
With --extract DIR, each image is written to DIR under its name's last part (after the last
backslash or slash) and the line carries that file instead of the bytes.
Exits 1 with a message when the file breaks the format.
"""
import json
import os
import struct
import sys


def main(path, extract=None):
    data = open(path, "rb").read()
    if len(data) < 8:
        sys.exit("too short")
    (d,) = struct.unpack_from("<I", data, len(data) - 4)
    if d + 4 > len(data) - 4:
        sys.exit("directory offset out of range")
    (n,) = struct.unpack_from("<I", data, d)
    pos = d + 4
    previous = None
    for _ in range(n):
        (length,) = struct.unpack_from("<I", data, pos)
        pos += 4
        raw = data[pos:pos + length]
        pos += length
        if length % 2 or raw[-2:] != b"\0\0":
            sys.exit("bad name")
        name = raw[:-2].decode("utf-16-le")
        key = raw[:-2].decode("utf-16-le").encode("utf-16-be")  # code-unit order
        if previous is not None and key <= previous:
            sys.exit("names out of order")
        previous = key
        s1, e1, s2, e2, s3, e3 = struct.unpack_from("<6I", data, pos)
        pos += 24
        if e1 or s2 or e2 or s3:
            body = data[s1:e1] + data[s2:e2] + data[s3:e3]
        else:
            body = data[s1:e3]
        if max(e1, e2, e3) > d:
            sys.exit("image past the data")
        if extract is None:
            print(json.dumps(name, ensure_ascii=False), len(body), body.hex() or "-")
        else:
            leaf = name.replace("\\", "/").rsplit("/", 1)[-1]
            target = os.path.join(extract, leaf)
            if os.path.exists(target):
                sys.exit("two images named %s" % leaf)
            open(target, "wb").write(body)
            print(json.dumps(name, ensure_ascii=False), len(body), target)
    if pos != len(data) - 4:
        sys.exit("directory size mismatch")


if len(sys.argv) == 4 and sys.argv[2] == "--extract":
    main(sys.argv[1], sys.argv[3])
else:
    main(sys.argv[1])
