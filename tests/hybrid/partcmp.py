#!/usr/bin/env python3
"""Checks that the tree of partition 1 of an image made with -partition_offset 16
(its descriptors at block 32, its blocks counted from block 16) is the image's own
tree with every address shifted: for the primary and the Joliet descriptor, the
path tables and every directory (walked side by side from both roots) are
byte for byte the image tree's, with each directory's extent the copy's, every
other extent less 16, and the SUSP CE, CL and PL locations (and the
continuation areas CE names) shifted the same way.
  partcmp.py IMAGE            exit 0 when they match, 1 with the first difference
"""
import struct
import sys

B = 2048
OFF = 16


def u32(b, o):
    return struct.unpack_from('<I', b, o)[0]


def both(v):
    return struct.pack('<I', v) + struct.pack('>I', v)


class Image:
    def __init__(self, path):
        self.d = open(path, 'rb').read()
        self.dirs = {}  # image tree's directory block -> copy's absolute block
        self.ce = {}    # image tree's continuation block -> copy's absolute block
        self.checked = 0

    def block(self, lb, n=1):
        return self.d[lb * B:(lb + n) * B]

    def shift(self, lb):
        if lb in self.dirs:
            return self.dirs[lb] - OFF
        if lb in self.ce:
            return self.ce[lb] - OFF
        return lb - OFF if lb >= OFF else lb

    def susp(self, a, b, where):
        """Entries a (image tree) against b (copy); learns CE blocks."""
        out = bytearray(a)
        q = 0
        while len(a) - q >= 4:
            sig, ln = a[q:q + 2], a[q + 2]
            if ln < 4 or ln > len(a) - q or sig == b'ST':
                break
            if sig in (b'CE', b'CL', b'PL') and ln >= 12:
                loc = u32(a, q + 4)
                if sig == b'CE' and ln >= 28:
                    self.ce.setdefault(loc, u32(b, q + 4) + OFF)
                    if self.ce[loc] == loc:
                        raise Mismatch('%s: the continuation area at %d is not a copy' % (where, loc))
                    self.area(loc, u32(a, q + 12), u32(a, q + 20), where)
                out[q + 4:q + 12] = both(self.shift(loc))
            q += ln
        return bytes(out)

    def area(self, loc, off, ln, where):
        a = self.block(loc)[off:off + ln]
        b = self.block(self.ce[loc])[off:off + ln]
        if self.susp(a, b, where) != b:
            raise Mismatch('%s: continuation area at %d+%d' % (where, loc, off))

    def records(self, blk):
        p = 0
        while B - p > 34:
            ln = blk[p]
            if ln < 34 or ln > B - p:
                break
            yield p, ln
            p += ln

    def walk(self, mroot, proot, name):
        todo = [(mroot, proot, '/')]
        while todo:
            m, p, path = todo.pop()
            self.dirs[m] = p
            n = (u32(self.block(m), 10) + B - 1) // B
            a, b = self.block(m, n), self.block(p, n)
            for k in range(n):
                x, y = a[k * B:(k + 1) * B], b[k * B:(k + 1) * B]
                want = bytearray(x)
                for o, ln in self.records(x):
                    r = x[o:o + ln]
                    ext, flags, lfi = u32(r, 2), r[25], r[32]
                    ident = r[33:33 + lfi]
                    if flags & 2 and ident not in (b'\0', b'\1'):
                        todo.append((ext, u32(y, o + 2) + OFF, path + ident.decode('latin-1') + '/'))
                    su = 33 + lfi + (lfi % 2 == 0)
                    want[o + su:o + ln] = self.susp(r[su:], y[o + su:o + ln], name + ' ' + path)
                self.pending.append((m, k, o, want, y, path))
            self.checked += 1

    def tree(self, mdesc, pdesc, name):
        md, pd = self.block(mdesc), self.block(pdesc)
        self.pending = []
        self.walk(u32(md, 158), u32(pd, 158) + OFF, name)
        for m, k, o, want, y, path in self.pending:
            for o, ln in self.records(want):
                want[o + 2:o + 10] = both(self.shift(u32(want, o + 2)))
            if bytes(want) != y:
                i = next(i for i in range(B) if want[i] != y[i])
                raise Mismatch('%s %s: directory block %d of %d differs at byte %d' %
                               (name, path, k, m, i))
        if md[166:174] != pd[166:174]:
            raise Mismatch('%s: the root lengths differ' % name)
        size = u32(md, 132)
        if u32(pd, 132) != size:
            raise Mismatch('%s: the path table sizes differ' % name)
        for lo, fmt in ((140, '<I'), (148, '>I')):
            mt = bytearray(self.d[struct.unpack_from(fmt, md, lo)[0] * B:][:size])
            pt = self.d[(struct.unpack_from(fmt, pd, lo)[0] + OFF) * B:][:size]
            o = 0
            while o < size:
                struct.pack_into(fmt, mt, o + 2, self.shift(struct.unpack_from(fmt, mt, o + 2)[0]))
                o += 8 + mt[o] + (mt[o] & 1)
            if bytes(mt) != pt:
                raise Mismatch('%s: the %s path table differs' % (name, 'L' if lo == 140 else 'M'))


class Mismatch(Exception):
    pass


def main():
    img = Image(sys.argv[1])
    sets = {}
    for base in (16, 32):
        for k in range(base, base + 8):
            d = img.block(k)
            if d[1:6] != b'CD001' or d[0] == 255:
                break
            if d[0] == 1:
                sets.setdefault('primary', []).append(k)
            elif d[0] == 2 and d[88:90] == b'%/':
                sets.setdefault('Joliet', []).append(k)
    try:
        if len(sets.get('primary', [])) != 2:
            raise Mismatch('no primary descriptor at block 32')
        for name, ks in sets.items():
            if len(ks) != 2:
                raise Mismatch('the %s descriptor is in one set only' % name)
            img.tree(ks[0], ks[1], name)
    except (Mismatch, IndexError, struct.error) as e:
        print('FAIL: partition tree: %s' % e)
        return 1
    print('ok   partition tree: %s, %d directories, %d continuation blocks, each the image tree shifted'
          % (' and '.join(sorted(sets)), img.checked, len(img.ce)))
    return 0


if __name__ == '__main__':
    sys.exit(main())
