"""Makes a damaged or hostile copy of an ISO 9660 image, for refusal tests.

    craft.py IN OUT KIND

KIND is one of:
  rootloop    two subdirectory records of the root that name the root itself
  celoop      a file's System Use field leads (CE) to a continuation area of
              73 CE entries that all name that area again
  dirtwice    two subdirectory records of the root that name one directory
  bootpast    the default boot entry's image lies past the volume
  catalog     the boot catalog's validation entry is damaged
  optpath     the primary descriptor records an optional path table
  ptpast      the type L path table lies past the volume
  ptsysarea   the type L path table copied into the system area (block 5)
  catsysarea  the boot catalog copied into the system area (block 5)
  truncated   the file cut to half the volume
  noeltorito  the boot record blanked
  notiso      the primary descriptor's identifier blanked
The image must have a root with at least two subdirectories (rootloop,
dirtwice) or a Rock Ridge file of at least one block (celoop).
"""
import struct
import sys

L = 2048


def u32(b, o):
    return struct.unpack_from('<I', b, o)[0]


def both32(v):
    return struct.pack('<I', v) + struct.pack('>I', v)


def records(img, lb, length):
    """(offset in img, record bytes) of every record of the directory."""
    out = []
    at, end = lb * L, lb * L + length
    while at < end:
        n = img[at]
        if n == 0:
            at = (at // L + 1) * L
            continue
        out.append((at, bytes(img[at:at + n])))
        at += n
    return out


def root(img):
    r = img[16 * L + 156:16 * L + 190]
    return u32(r, 2), u32(r, 10)


def subdirs(img):
    lb, n = root(img)
    return [(o, r) for o, r in records(img, lb, n)[2:] if r[25] & 2]


def files(img):
    lb, n = root(img)
    out = []
    todo = [(lb, n)]
    while todo:
        d = todo.pop()
        for o, r in records(img, *d)[2:]:
            if r[25] & 2:
                todo.append((u32(r, 2), u32(r, 10)))
            else:
                out.append((o, r))
    return out


def main():
    src, dst, kind = sys.argv[1:4]
    img = bytearray(open(src, 'rb').read())
    volspace = u32(img, 16 * L + 80)
    rlb, rlen = root(img)
    if kind in ('rootloop', 'dirtwice'):
        d = subdirs(img)
        target = rlb if kind == 'rootloop' else u32(d[0][1], 2)
        tlen = rlen if kind == 'rootloop' else u32(d[0][1], 10)
        for o, r in d[:2]:
            img[o + 2:o + 10] = both32(target)
            img[o + 10:o + 18] = both32(tlen)
    elif kind == 'celoop':
        # The largest file: not the boot image nor the catalog.
        for o, r in sorted(files(img), key=lambda f: -u32(f[1], 10)):
            lenfi = r[32]
            su = 33 + lenfi + (1 - lenfi % 2)
            px = r.find(b'PX', su)
            if px < 0 or r[px + 2] < 36 or u32(r, 10) < L:
                continue
            area = u32(r, 2)
            # CE (28 bytes) and a PD padding entry in PX's 36 bytes.
            ce = b'CE\x1c\x01' + both32(area) + both32(0) + both32(73 * 28)
            pd = b'PD' + bytes([r[px + 2] - 28, 1]) + bytes(r[px + 2] - 32)
            img[o + px:o + px + r[px + 2]] = ce + pd
            img[area * L:area * L + 73 * 28] = ce * 73
            break
        else:
            sys.exit('no Rock Ridge file of a block or more')
    elif kind in ('bootpast', 'catalog'):
        cat = u32(img, 17 * L + 71)
        if kind == 'bootpast':
            img[cat * L + 32 + 8:cat * L + 32 + 12] = struct.pack('<I', volspace + 10)
        else:
            img[cat * L + 30] = 0
    elif kind == 'optpath':
        img[16 * L + 144:16 * L + 148] = struct.pack('<I', 20)
    elif kind == 'ptpast':
        img[16 * L + 140:16 * L + 144] = struct.pack('<I', volspace + 5)
    elif kind == 'ptsysarea':
        # Copied whole, so that nothing but its place is wrong.
        lpath, size = u32(img, 16 * L + 140), u32(img, 16 * L + 132)
        img[5 * L:5 * L + size] = img[lpath * L:lpath * L + size]
        img[16 * L + 140:16 * L + 144] = struct.pack('<I', 5)
    elif kind == 'catsysarea':
        cat = u32(img, 17 * L + 71)
        img[5 * L:6 * L] = img[cat * L:(cat + 1) * L]
        img[17 * L + 71:17 * L + 75] = struct.pack('<I', 5)
    elif kind == 'truncated':
        img = img[:volspace * L // 2]
    elif kind == 'noeltorito':
        img[17 * L + 7:17 * L + 39] = bytes(32)
    elif kind == 'notiso':
        img[16 * L + 1:16 * L + 6] = b'XXXXX'
    else:
        sys.exit('unknown kind ' + kind)
    open(dst, 'wb').write(img)


main()
