#!/usr/bin/env python3
"""Reads a TIM header file and prints every field as name=value lines.

Written from the TIM file format (header, image entries per version, key entries per version,
reserved area, digital-signature block), independently of the library that writes it. Numbers
print as 0x%08X; word areas print their words up to the last non-zero one, comma-separated;
digests print as hex bytes.
"""
import struct
import sys


def words(data, offset, count):
    return list(struct.unpack_from("<%dI" % count, data, offset))


def significant(ws):
    while ws and ws[-1] == 0:
        ws = ws[:-1]
    return ",".join("0x%08X" % w for w in ws)


def main(path):
    data = open(path, "rb").read()
    out = []

    def put(name, value):
        out.append("%s=%s" % (name, value if isinstance(value, str) else "0x%08X" % value))

    names = ["Version", "Identifier", "Trusted", "IssueDate", "OEMUniqueID", "WtmSaveStateFlashSignature",
             "WtmSaveStateFlashEntryAddress", "WtmSaveStateBackUpEntryAddress", "Reserved0", "Reserved1",
             "BootFlashSignature", "NumImages", "NumKeys", "SizeOfReserved"]
    header = words(data, 0, 14)
    for n, v in zip(names, header):
        put("header." + n, v)
    version, trusted = header[0], header[2] != 0
    num_images, num_keys, reserved_size = header[11], header[12], header[13]

    if 0x30101 <= version <= 0x301FF:
        entry_size, hash_bytes, partition = 60, 32, None
    elif 0x30200 <= version <= 0x303FF:
        entry_size, hash_bytes, partition = 64, 32, 60
    elif version == 0x30400:
        entry_size, hash_bytes, partition = 96, 64, 92
    elif version >= 0x30500:
        entry_size, hash_bytes, partition = 108, 64, 92
    else:
        print("error=unsupported version")
        return 1

    pos = 56
    for i in range(num_images):
        e = data[pos:pos + entry_size]
        w = words(e, 0, 7)
        for n, v in zip(["ImageID", "NextImageID", "FlashEntryAddr", "LoadAddr", "ImageSize", "ImageSizeToHash",
                         "HashAlgorithmID"], w):
            put("image%d.%s" % (i, n), v)
        put("image%d.Hash" % i, e[28:28 + hash_bytes].hex())
        if partition is not None:
            put("image%d.PartitionNumber" % i, struct.unpack_from("<I", e, partition)[0])
        if entry_size == 108:
            put("image%d.Tail" % i, significant(words(e, 96, 3)) or "0")
        pos += entry_size

    if trusted:
        for i in range(num_keys):
            k = "key%d." % i
            if version < 0x30300:
                size = 560
                e = data[pos:pos + size]
                w = words(e, 0, 4)
                put(k + "KeyID", w[0])
                put(k + "HashAlgorithmID", w[1])
                put(k + "KeySizeBytes", w[2])
                put(k + "PublicKeySizeBytes", w[3])
                put(k + "Exponent", significant(words(e, 16, 64)))
                put(k + "Modulus", significant(words(e, 272, 64)))
                put(k + "KeyHash", e[528:560].hex())
            else:
                size = 564 if version <= 0x303FF else 596
                e = data[pos:pos + size]
                w = words(e, 0, 5)
                for n, v in zip(["KeyID", "HashAlgorithmID", "KeySize", "PublicKeySize", "EncryptAlgorithmID"], w):
                    put(k + n, v)
                put(k + "Exponent", significant(words(e, 20, 64)))
                put(k + "Modulus", significant(words(e, 276, 64)))
                put(k + "KeyHash", e[532:size].hex())
            pos += size

    if reserved_size:
        area = data[pos:pos + reserved_size]
        ident, count = words(area, 0, 2)
        put("reserved.Identifier", ident)
        put("reserved.NumPackages", count)
        p = 8
        for i in range(count - 1):
            pid, psize = words(area, p, 2)
            put("reserved.package%d.Identifier" % i, pid)
            put("reserved.package%d.Size" % i, psize)
            put("reserved.package%d.Words" % i, ",".join("0x%08X" % v for v in words(area, p + 8, (psize - 8) // 4)))
            p += psize
        term = words(area, p, 2)
        put("reserved.Terminator", "0x%08X,0x%08X" % tuple(term))
        p += 8
        put("reserved.Length", p)
        pos += reserved_size

    if trusted:
        block = data[pos:pos + 812]
        w = words(block, 0, 3)
        put("signature.SignatureAlgorithmID", w[0])
        put("signature.HashAlgorithmID", w[1])
        put("signature.KeySize", w[2])
        put("signature.Reserved", significant(words(block, 12, 8)) or "0")
        if w[0] in (5, 6):
            put("signature.X", significant(words(block, 44, 17)))
            put("signature.Y", significant(words(block, 112, 17)))
            put("signature.R", significant(words(block, 180, 17)))
            put("signature.S", significant(words(block, 248, 17)))
            put("signature.Tail", significant(words(block, 316, (812 - 316) // 4)) or "0")
        else:
            put("signature.Exponent", significant(words(block, 44, 64)))
            put("signature.Modulus", significant(words(block, 300, 64)))
            put("signature.Signature", significant(words(block, 556, 64)))
        pos += 812

    put("file.Length", len(data))
    put("file.Rest", len(data) - pos)
    print("\n".join(out))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
