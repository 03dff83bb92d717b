#!/usr/bin/env python3
"""Converts Android sparse images between the usual layout and the package builder's variant.

Usage: sparse_variant.py to-variant IN OUT [--keep-fill]
       sparse_variant.py to-standard IN OUT

Usual layout (img2simg, simg2img): 28-byte file header, 12-byte chunk headers
{type u16, reserved u16, blocks u32, total bytes u32}.
Variant: 32-byte file header (the usual 28 bytes with header sizes 32 and 16, then 4 zero bytes),
16-byte chunk headers {type u16, 6 unused bytes, blocks u32 at 8, total bytes u32 at 12}.
The variant has raw (0xCAC1) and don't-care (0xCAC3) chunks only: a fill chunk (0xCAC2)
becomes don't-care when it fills zeros and raw data otherwise; --keep-fill keeps it as it is
(for the refusal test). CRC chunks are dropped.
"""
import struct
import sys

MAGIC = 0xED26FF3A
RAW, FILL, DONT_CARE, CRC = 0xCAC1, 0xCAC2, 0xCAC3, 0xCAC4


def read_image(data, file_header, chunk_header, chunk_fields):
    magic, major, minor, fh, ch, block, blocks, count = struct.unpack_from("<IHHHHIII", data, 0)
    if magic != MAGIC or fh != file_header or ch != chunk_header:
        sys.exit("not a sparse image of this layout: header %d/%d" % (fh, ch))
    chunks, at = [], file_header
    for _ in range(count):
        ctype, csize, total = chunk_fields(data, at)
        body = data[at + chunk_header:at + total]
        chunks.append((ctype, csize, body))
        at += total
    return (major, minor, block, blocks), chunks


def standard_fields(data, at):
    ctype, _, csize, total = struct.unpack_from("<HHII", data, at)
    return ctype, csize, total


def variant_fields(data, at):
    ctype = struct.unpack_from("<H", data, at)[0]
    csize, total = struct.unpack_from("<II", data, at + 8)
    return ctype, csize, total


def to_variant(data, keep_fill):
    (major, minor, block, blocks), chunks = read_image(data, 28, 12, standard_fields)
    out = []
    for ctype, csize, body in chunks:
        if ctype == FILL and not keep_fill:
            if body == b"\0\0\0\0":
                ctype, body = DONT_CARE, b""
            else:
                ctype, body = RAW, body * (block * csize // 4)
        if ctype == CRC:
            continue
        out.append(struct.pack("<H6xII", ctype, csize, 16 + len(body)) + body)
    head = struct.pack("<IHHHHIII", MAGIC, major, minor, 32, 16, block, blocks, len(out)) + b"\0" * 8
    return head + b"".join(out)


def to_standard(data):
    (major, minor, block, blocks), chunks = read_image(data, 32, 16, variant_fields)
    out = [struct.pack("<HHII", ctype, 0, csize, 12 + len(body)) + body for ctype, csize, body in chunks]
    head = struct.pack("<IHHHHIIII", MAGIC, major, minor, 28, 12, block, blocks, len(out), 0)
    return head + b"".join(out)


def main():
    mode, src, dst = sys.argv[1], sys.argv[2], sys.argv[3]
    data = open(src, "rb").read()
    result = to_variant(data, "--keep-fill" in sys.argv[4:]) if mode == "to-variant" else to_standard(data)
    open(dst, "wb").write(result)
    print("ok")


main()
