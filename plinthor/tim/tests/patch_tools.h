// Outside checks of patch files: a small Python reader and applier written from the patch
// layout, and the fragment-set rebuilder that applies a set in place as a device would.
#pragma once

#include <string>

// Prints "ok" when applying the patch (raw, or bzip2 blocks with "bz2") to old gives new;
// "dump" prints the control triples and the diff and extra lengths.
inline const char* kPatchPy = R"PY(
import bz2, subprocess, sys

def num(b):
    y = int.from_bytes(b[0:8], 'little') & ~(1 << 63)
    return -y if b[7] & 0x80 else y

def blocks(patch, compressed):
    assert patch[:8] == b'BSDIFF40', 'magic'
    clen, dlen, nsize, osize = (num(patch[o:o + 8]) for o in (8, 16, 24, 32))
    ctrl = patch[40:40 + clen]
    diff = patch[40 + clen:40 + clen + dlen]
    extra = patch[40 + clen + dlen:]
    if compressed:
        ctrl, diff, extra = bz2.decompress(ctrl), bz2.decompress(diff), bz2.decompress(extra)
    triples = [tuple(num(ctrl[i + 8 * f:i + 8 * f + 8]) for f in range(3)) for i in range(0, len(ctrl), 24)]
    return triples, diff, extra, nsize, osize

def apply(old, patch, compressed=False):
    triples, diff, extra, nsize, osize = blocks(patch, compressed)
    assert osize == len(old), 'old size %d != %d' % (osize, len(old))
    new = bytearray()
    op = dp = ep = 0
    for x, y, z in triples:
        for i in range(x):
            o = old[op + i] if 0 <= op + i < len(old) else 0
            new.append((diff[dp + i] + o) & 255)
        dp += x
        op += x
        new += extra[ep:ep + y]
        ep += y
        op += z
    assert len(new) == nsize, 'new size'
    return bytes(new)

if __name__ == '__main__':
    cmd = sys.argv[1]
    if cmd == 'apply':
        old, patch, new = (open(p, 'rb').read() for p in sys.argv[3:6])
        print('ok' if apply(old, patch, sys.argv[2] == 'bz2') == new else 'differs')
    elif cmd == 'dump':
        triples, diff, extra, nsize, osize = blocks(open(sys.argv[3], 'rb').read(), sys.argv[2] == 'bz2')
        print(triples, 'diff', len(diff), 'zero' if not any(diff) else 'nonzero', 'extra', len(extra))
    elif cmd == 'fragments':
        # fragments BASE OLD NEW FRAGSIZE CHOICES(comma list, fragment 1 first)
        base, old, new = sys.argv[2], open(sys.argv[3], 'rb').read(), open(sys.argv[4], 'rb').read()
        size = int(sys.argv[5])
        choices = [int(c) for c in sys.argv[6].split(',')]
        count = len(choices)
        patches = {}
        for k, c in enumerate(choices, 1):
            raw = subprocess.run(['xz', '--format=lzma', '-dc', '%s_%d_%d' % (base, k, c)],
                                 check=True, capture_output=True).stdout
            patches[k] = raw
        # In place: fragment j reads old fragment c, so j goes before c is overwritten.
        flash = bytearray(old) + bytearray(max(0, len(new) - len(old)))
        done = set()
        order = []
        def visit(k, path):
            if k in done: return
            assert k not in path, 'dependency cycle through %d' % k
            path.add(k)
            for j, c in enumerate(choices, 1):
                if c == k and j != k: visit(j, path)
            path.discard(k)
            done.add(k)
            order.append(k)
        for k in range(1, count + 1): visit(k, set())
        for k in order:
            c = choices[k - 1]
            triples, diff, extra, nsize, osize = blocks(patches[k], False)
            src = bytes(flash[(c - 1) * size:(c - 1) * size + osize]) if c else b''
            flash[(k - 1) * size:(k - 1) * size + nsize] = apply(src, patches[k])
        print('ok' if bytes(flash[:len(new)]) == new else 'differs')
    elif cmd == 'bspatch':
        # bspatch BASE OLD NEW FRAGSIZE CHOICES: each fragment patch, made a bsdiff 4.3 patch
        # (bzip2 blocks, no old-size field), turns its old fragment into the new one with
        # Debian's bspatch.
        import os, tempfile
        base, old, new = sys.argv[2], open(sys.argv[3], 'rb').read(), open(sys.argv[4], 'rb').read()
        size = int(sys.argv[5])
        choices = [int(c) for c in sys.argv[6].split(',')]
        work = tempfile.mkdtemp(dir=os.path.dirname(base))
        bad = []
        for k, c in enumerate(choices, 1):
            raw = subprocess.run(['xz', '--format=lzma', '-dc', '%s_%d_%d' % (base, k, c)],
                                 check=True, capture_output=True).stdout
            clen, dlen = num(raw[8:16]), num(raw[16:24])
            blocks3 = (raw[40:40 + clen], raw[40 + clen:40 + clen + dlen], raw[40 + clen + dlen:])
            parts = [bz2.compress(b) for b in blocks3]
            sm = lambda v: v.to_bytes(8, 'little')
            p40 = b'BSDIFF40' + sm(len(parts[0])) + sm(len(parts[1])) + raw[24:32] + b''.join(parts)
            paths = [os.path.join(work, n) for n in ('old', 'new', 'patch')]
            open(paths[0], 'wb').write(old[(c - 1) * size:c * size] if c else b'')
            open(paths[2], 'wb').write(p40)
            subprocess.run(['bspatch', paths[0], paths[1], paths[2]], check=True)
            if open(paths[1], 'rb').read() != new[(k - 1) * size:k * size]: bad.append(k)
        for n in os.listdir(work): os.remove(os.path.join(work, n))
        os.rmdir(work)
        print('ok' if not bad else 'differs in %s' % bad)
)PY";
