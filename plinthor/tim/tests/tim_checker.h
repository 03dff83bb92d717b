// An independent reader of TIM files, written from the TIM layout: it walks every field, checks
// the key hashes and the self-hash itself, and writes the signed bytes and the signature for
// openssl to check.
#pragma once

// Holds a Python program as text that walks a TIM file from its first byte to its last and prints
// one line per part, so that a test can compare the output with what it expects. An offset moves
// through the header of 14 words, the image entries, the keys, the reserved packages and the
// signature, so each part must be sized correctly before the next can be found. The version picks
// the entry and key record sizes. A trusted file yields its signed bytes and signature as two
// files named from the second argument; an untrusted one has its self-hash recomputed.
inline const char* kTimCheckerPy = R"PY(
import hashlib, struct, sys

def words(b, n, at):
    return list(struct.unpack_from('<%dI' % n, b, at))

def le_number(ws):
    return sum(w << (32 * i) for i, w in enumerate(ws))

def der(r, s):
    def integer(v):
        b = v.to_bytes((v.bit_length() + 8) // 8, 'big')
        return b'\x02' + length(len(b)) + b
    def length(n):
        return bytes([n]) if n < 128 else bytes([0x81, n])
    body = integer(r) + integer(s)
    return b'\x30' + length(len(body)) + body

HASHES = {20: hashlib.sha1, 32: hashlib.sha256, 64: hashlib.sha512}

tim = open(sys.argv[1], 'rb').read()
out = sys.argv[2]
h = words(tim, 14, 0)
version, ident, trusted = h[0], h[1], h[2]
nimages, nkeys, reserved = h[11], h[12], h[13]
print('header version=%#x id=%#x trusted=%d images=%d keys=%d reserved=%d' % (version, ident, trusted, nimages, nkeys, reserved))
if 0x30101 <= version <= 0x301FF: esize = 60
elif 0x30200 <= version <= 0x303FF: esize = 64
elif version == 0x30400: esize = 96
else: esize = 108
hlen = 32 if esize <= 64 else 64
off = 56
first_hash_at = None
for i in range(nimages):
    e = tim[off:off + esize]
    iid, nxt, flash, load, size, tohash, alg = struct.unpack_from('<7I', e, 0)
    digest = e[28:28 + hlen].hex()
    part = struct.unpack_from('<I', e, 60)[0] if esize == 64 else struct.unpack_from('<I', e, 92)[0] if esize > 64 else None
    tail = e[96:108].hex() if esize == 108 else ''
    print('image %d id=%#x next=%#x flash=%#x load=%#x size=%d tohash=%d alg=%d hash=%s part=%s tail=%s' % (
        i, iid, nxt, flash, load, size, tohash, alg, digest, part if part is None else '%#x' % part, tail))
    if i == 0:
        first = (off, tohash, alg)
    off += esize
ksize = 560 if version < 0x30300 else 564 if version < 0x30400 else 596
if trusted:
    for k in range(nkeys):
        rec = tim[off:off + ksize]
        kid, khash, kbits, kpub = struct.unpack_from('<4I', rec, 0)
        if ksize == 596:
            kalg = struct.unpack_from('<I', rec, 16)[0]
            n = (kbits + 31) // 32 if kalg in (5, 6) else kbits // 32
            if kalg in (5, 6):
                comps = words(rec, n, 20) + words(rec, n, 88)
                prefix = (0xB311 if khash == 32 else 0xB301) if n == 17 else (0xB111 if khash == 32 else 0xB101)
            else:
                comps = words(rec, n, 276) + words(rec, n, 20)
                prefix = (0xA210 if khash == 32 else 0xA200) if n == 64 else (0xA110 if khash == 32 else 0xA100)
            expect = HASHES[khash](struct.pack('<%dI' % (1 + len(comps)), prefix, *comps)).digest()
            ok = rec[532:532 + khash] == expect
        else:
            ok = None
        print('key %d id=%#x hashlen=%d bits=%d keyhash=%s' % (k, kid, khash, kbits, 'ok' if ok else ok))
        off += ksize
if reserved:
    opth, count = struct.unpack_from('<2I', tim, off)
    assert opth == 0x4F505448, 'OPTH'
    p = off + 8
    for i in range(count - 1):
        pid, psize = struct.unpack_from('<2I', tim, p)
        print('package %#x size=%d words=%s' % (pid, psize, ' '.join('%#x' % w for w in words(tim, (psize - 8) // 4, p + 8))))
        p += psize
    term, tsize = struct.unpack_from('<2I', tim, p)
    assert (term, tsize) == (0x5465726D, 8), 'Term'
    assert p + 8 - off == reserved, 'reserved size %d != %d' % (p + 8 - off, reserved)
    off = p + 8
if trusted:
    alg, dhash, dbits = struct.unpack_from('<3I', tim, off)
    if version < 0x30300 and alg not in (5, 6): dbits *= 8  # stored in bytes
    fo, tohash, _ = first
    signed = tim[:tohash] + bytes(-tohash % 4)
    open(out + '.signed', 'wb').write(signed)
    if alg in (5, 6):
        n = (dbits + 31) // 32
        x, y = words(tim, n, off + 44), words(tim, n, off + 112)
        head_rest_zero = not any(tim[off + 44 + 4 * n:off + 112]) and not any(tim[off + 112 + 4 * n:off + 180])
        r, s = words(tim, n, off + 180), words(tim, n, off + 248)
        rest_zero = not any(tim[off + 180 + 4 * n:off + 248]) and not any(tim[off + 248 + 4 * n:off + 812])
        open(out + '.sig', 'wb').write(der(le_number(r), le_number(s)))
        print('signature alg=%d hashlen=%d bits=%d signed=%d zero_elsewhere=%s' % (alg, dhash, dbits, len(signed), head_rest_zero and rest_zero))
        off += 812
    else:
        n = dbits // 32
        sig = words(tim, 64, off + 556)
        if alg == 1: sig = sig[:n][::-1] + sig[n:]
        open(out + '.sig', 'wb').write(le_number(sig[:n]).to_bytes(4 * n, 'big'))
        print('signature alg=%d hashlen=%d bits=%d signed=%d' % (alg, dhash, dbits, len(signed)))
        off += 812
else:
    fo, tohash, alg = first
    if alg in HASHES:
        zeroed = bytearray(tim)
        zeroed[fo + 28:fo + 28 + hlen] = bytes(hlen)
        data = bytes(zeroed[:tohash]) + b'\xff' * max(0, tohash - len(tim))
        digest = HASHES[alg](data).digest()[:hlen]
        digest += bytes(hlen - len(digest))
        print('selfhash %s' % ('ok' if digest == tim[fo + 28:fo + 28 + hlen] else 'wrong'))
print('length %d end %d' % (len(tim), off))
)PY";
