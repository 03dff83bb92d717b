#!/usr/bin/env python3
"""Reads an FBF flash-package file and extracts its images.

Usage: fbf_reader.py FBF OUTDIR [--single] [--devices] [--flags] [--erase-only] [--ota]

Layouts: Format_Version 11 (76-byte master header, 244-byte device headers, 52-byte entries)
and Format_Version 10 (100, 132, 28 bytes). An optional 4-byte image-id prefix comes first.
Entries whose commands have bit 0 or 1 and a length carry data: `length` bytes from block
First_Sector; with --single the header region is 8192 bytes and the data follow it in file order.
Prints one line per extracted image: "<file> <header checksum> <checksum of the bytes>".
With --devices (Format_Version 11) each device's header comes first, as one line "device <d>
eraseall=<n> resetbbt=<n> nandid=0x<x> production=<n> images=<n> eraseonly=<n>" (eraseonly:
entries that only erase).
With --flags (Format_Version 11) it first prints, per device header, its erase options:
"device <d> EraseAll=<word at 68> ResetBBT=<word at 72>".
With --erase-only each entry that only erases (commands 2) is printed as one line "eraseonly <d>
0x<Flash_Start_Address> 0x<Flash_erase_size>" (Format_Version 11).
With --ota (Format_Version 11) each device gives the fields a web/OTA package sets, as one line
"ota <d> eraseall=<n> resetbbt=<n> nandid=0x<x> production=<n> oldchecksum=0x<x> oldsize=<n>",
and each image line ends with "origin=0x<x> erase=0x<x>" (Origin_Flash_Address, Flash_erase_size).
"""
import os
import struct
import sys

MAGIC = b"Belmora_FBF\0"


def xor32(data):
    data = data + b"\xff" * (-len(data) % 4)
    x = 0
    for (w,) in struct.iter_unpack("<I", data):
        x ^= w
    return x


def main():
    path, outdir = sys.argv[1], sys.argv[2]
    single = "--single" in sys.argv[3:]
    devices = "--devices" in sys.argv[3:]
    flags = "--flags" in sys.argv[3:]
    erase_only_lines = "--erase-only" in sys.argv[3:]
    ota = "--ota" in sys.argv[3:]
    raw = open(path, "rb").read()
    if raw[:12] != MAGIC and raw[4:16] == MAGIC:
        raw = raw[4:]
    if raw[:12] != MAGIC:
        sys.exit("not an FBF file")
    version, block = struct.unpack_from("<HH", raw, 32)
    ndev = struct.unpack_from("<I", raw, 52)[0]
    if version == 11:
        offsets = struct.unpack_from("<4I", raw, 60)
        dev_size, entry_size, count_at = 244, 52, 240
    elif version == 10:
        offsets = struct.unpack_from("<10I", raw, 60)
        dev_size, entry_size, count_at = 132, 28, 124
    else:
        sys.exit("unknown Format_Version %d" % version)
    totals = [0, 0, 0]
    cursor = 8192 if single else None
    for d in range(ndev):
        at = offsets[d]
        if flags and version == 11:
            if at + dev_size > len(raw):
                sys.exit("device header %d lies outside the file" % d)
            erase_all, reset_bbt = struct.unpack_from("<2I", raw, at + 68)
            print("device %d EraseAll=%d ResetBBT=%d" % (d, erase_all, reset_bbt))
        n = struct.unpack_from("<I", raw, at + count_at)[0]
        if devices and version == 11:
            erase_all, reset_bbt, nand_id = struct.unpack_from("<3I", raw, at + 68)
            production = struct.unpack_from("<I", raw, at + 224)[0]
            erase_only = sum(1 for i in range(n)
                             if (struct.unpack_from("<I", raw, at + dev_size + i * entry_size + 16)[0] & 3) == 2)
            print("device %d eraseall=%d resetbbt=%d nandid=0x%x production=%d images=%d eraseonly=%d"
                  % (d, erase_all, reset_bbt, nand_id, production, n, erase_only))
        if ota and version == 11:
            erase_all, reset_bbt, nand_id, old_sum, old_size = struct.unpack_from("<5I", raw, at + 68)
            production = struct.unpack_from("<I", raw, at + 224)[0]
            print("ota %d eraseall=%d resetbbt=%d nandid=0x%x production=%d oldchecksum=0x%x oldsize=%d"
                  % (d, erase_all, reset_bbt, nand_id, production, old_sum, old_size))
        for i in range(n):
            e = at + dev_size + i * entry_size
            origin = erase = 0
            if version == 11:
                (image_id, _, partition, erase, commands, first, length, address, origin, _, _, _,
                 checksum) = struct.unpack_from("<13I", raw, e)
            else:
                (_, commands, first, length, address, _, checksum) = struct.unpack_from("<7I", raw, e)
            if erase_only_lines and version == 11 and (commands & 3) == 2:
                erase_size = struct.unpack_from("<I", raw, e + 12)[0]
                print("eraseonly %d 0x%x 0x%x" % (d, address, erase_size))
            if commands & 7:
                totals[0] += length
            if commands & 1:
                totals[1] += length
            if commands & 2:
                totals[2] += length
            if not (commands & 3) or length == 0:
                continue
            if single:
                start = cursor
                cursor += -(-length // block) * block
            else:
                start = first * block
            data = raw[start:start + length]
            if len(data) != length:
                sys.exit("image %d.%d lies outside the file" % (d, i))
            name = os.path.join(outdir, "dev%d_img%d_0x%x.bin" % (d, i, address))
            open(name, "wb").write(data)
            line = "%s 0x%08x 0x%08x" % (name, checksum, xor32(data))
            if ota:
                line += " origin=0x%x erase=0x%x" % (origin, erase)
            print(line)
    want = struct.unpack_from("<3I", raw, 36)
    if tuple(totals) != want:
        sys.exit("byte totals %s differ from the master header's %s" % (totals, want))


if __name__ == "__main__":
    main()
