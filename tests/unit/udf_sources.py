#!/usr/bin/python3
"""UDF bridges for the UDF layer's tests, and the real readers' verdict on
an edited one.

  udf_sources.py mk OUTDIR
      geniso.iso  genisoimage -udf (UDF 1.02): Rock Ridge, Joliet and an
                  isolinux boot; both trees name the same file data
      win.iso     pycdlib udf='2.60', Windows-like: an ISO 9660 tree of a
                  README only, the files in the UDF tree only, El Torito
                  BIOS (no emulation, load size 8) and UEFI (FAT image)
      big.iso     pycdlib udf='2.60' with a 4.5 GiB file of zeros, written
                  sparse (the zeros are skipped, not written)
  udf_sources.py one NAME PATH
      One of them (geniso, win or big), at PATH.
  udf_sources.py check IMAGE TREE [FILES DIRS]
      The UDF tree of IMAGE against the host directory TREE: 7z lists the
      same paths and extracts the same bytes, pycdlib reads every file by
      udf_path, udfinfo reports no error (and FILES and DIRS, when given).
      Exits 0 when all agree; else prints what differs and exits 1.
  udf_sources.py selftest WORKDIR
      The check against each unedited source passes, and fails for a tree
      with a file more, a file whose bytes differ, or wrong counts.
"""
import io
import os
import subprocess
import sys
import tempfile

import pycdlib


def geniso(out, work):
    tree = os.path.join(work, 'gtree')
    os.makedirs(os.path.join(tree, 'isolinux'))
    os.makedirs(os.path.join(tree, 'sub', 'deep'))
    with open('/usr/lib/ISOLINUX/isolinux.bin', 'rb') as f:
        isolinux = f.read()
    with open(os.path.join(tree, 'isolinux', 'isolinux.bin'), 'wb') as f:
        f.write(isolinux)
    with open(os.path.join(tree, 'isolinux', 'isolinux.cfg'), 'w') as f:
        f.write('default linux\n')
    with open(os.path.join(tree, 'readme.txt'), 'w') as f:
        f.write('hello\n')
    with open(os.path.join(tree, 'sub', 'data.bin'), 'wb') as f:
        f.write(bytes(range(256)) * 40)
    with open(os.path.join(tree, 'sub', 'deep', 'leaf'), 'w') as f:
        f.write('x\n')
    subprocess.run(['genisoimage', '-quiet', '-udf', '-R', '-J', '-V', 'UDFBRIDGE', '-o', out,
                    '-b', 'isolinux/isolinux.bin', '-c', 'isolinux/boot.cat', '-no-emul-boot',
                    '-boot-load-size', '4', '-boot-info-table', tree], check=True)


def win(out):
    iso = pycdlib.PyCdlib()
    iso.new(interchange_level=3, vol_ident='WINLIKE', udf='2.60')
    readme = b'This disc holds a UDF file system.\n'
    iso.add_fp(io.BytesIO(readme), len(readme), '/README.TXT;1')
    boot = b'B' * (8 * 512)
    fat = bytes(64 * 1024)
    iso.add_directory(udf_path='/boot')
    iso.add_directory(udf_path='/efi')
    iso.add_directory(udf_path='/efi/microsoft')
    iso.add_directory(udf_path='/sources')
    iso.add_fp(io.BytesIO(boot), len(boot), iso_path='/ETFSBOOT.COM;1',
               udf_path='/boot/etfsboot.com')
    iso.add_fp(io.BytesIO(fat), len(fat), iso_path='/EFISYS.BIN;1',
               udf_path='/efi/microsoft/efisys.bin')
    wim = b'install data\n' * 1000
    iso.add_fp(io.BytesIO(wim), len(wim), udf_path='/sources/install.wim')
    iso.add_fp(io.BytesIO(b'setup\n'), 6, udf_path='/setup.exe')
    iso.add_eltorito('/ETFSBOOT.COM;1', bootcatfile='/BOOT.CAT;1', boot_load_size=8)
    iso.add_eltorito('/EFISYS.BIN;1', bootcatfile='/BOOT.CAT;1', efi=True, platform_id=0xef)
    # The boot images stay named in the UDF tree only, as on Windows media.
    iso.rm_hard_link(iso_path='/ETFSBOOT.COM;1')
    iso.rm_hard_link(iso_path='/EFISYS.BIN;1')
    iso.write(out)
    iso.close()


class Zeros(io.RawIOBase):
    """A reader of n zero bytes."""
    def __init__(self, n):
        self.n, self.pos = n, 0

    def readable(self):
        return True

    def seekable(self):
        return True

    def seek(self, off, whence=0):
        self.pos = off if whence == 0 else self.pos + off if whence == 1 else self.n + off
        return self.pos

    def tell(self):
        return self.pos

    def readinto(self, b):
        k = max(0, min(len(b), self.n - self.pos))
        b[:k] = bytes(k)
        self.pos += k
        return k


class Sparse(io.RawIOBase):
    """Writes through to a file, seeking over runs of zeros (a sparse file)."""
    def __init__(self, path):
        self.f = open(path, 'wb')

    def writable(self):
        return True

    def seekable(self):
        return True

    def seek(self, off, whence=0):
        return self.f.seek(off, whence)

    def tell(self):
        return self.f.tell()

    def write(self, b):
        b = bytes(b)
        if b.count(0) == len(b):
            self.f.seek(len(b), 1)
        else:
            self.f.write(b)
        return len(b)

    def close(self):
        self.f.truncate()
        self.f.close()


def big(out):
    iso = pycdlib.PyCdlib()
    iso.new(interchange_level=3, vol_ident='BIG', udf='2.60')
    iso.add_fp(io.BytesIO(b'big\n'), 4, '/README.TXT;1')
    n = 4608 * 1024 * 1024
    iso.add_fp(Zeros(n), n, udf_path='/big.wim')
    sink = Sparse(out)
    iso.write_fp(sink)
    sink.close()
    iso.close()


def hosttree(tree):
    files, dirs = {}, set()
    for top, ds, fs in os.walk(tree):
        rel = os.path.relpath(top, tree)
        for d in ds:
            dirs.add(os.path.normpath(os.path.join(rel, d)))
        for f in fs:
            with open(os.path.join(top, f), 'rb') as h:
                files[os.path.normpath(os.path.join(rel, f))] = h.read()
    return files, dirs


def check(image, tree, counts):
    want, wantdirs = hosttree(tree)
    faults = []
    # 7z: the listing and the extracted bytes.
    with tempfile.TemporaryDirectory() as x:
        r = subprocess.run(['7z', 'x', '-y', '-o' + x, image], capture_output=True, text=True)
        if r.returncode != 0:
            faults.append('7z: ' + r.stdout[-400:] + r.stderr[-400:])
        got, gotdirs = hosttree(x)
        got.pop('[BOOT]', None)
        for k in [k for k in got if k.startswith('[BOOT]')]:
            got.pop(k)
        if got != want or gotdirs - {'[BOOT]'} != wantdirs:
            faults.append('7z: %s against %s' % (sorted(got), sorted(want)))
    # pycdlib: each file by its UDF path, and the directories' listings.
    iso = pycdlib.PyCdlib()
    iso.open(image)
    seen = set()
    todo = ['/']
    while todo:
        d = todo.pop()
        for c in iso.list_children(udf_path=d):
            if c is None or c.is_dot() or c.is_dotdot():
                continue
            name = c.file_identifier().decode('utf-8')
            p = (d.rstrip('/') + '/' + name)
            if c.is_dir():
                todo.append(p)
                seen.add(p[1:] + '/')
            else:
                seen.add(p[1:])
                if c.inode is None and iso.eltorito_boot_catalog is not None and \
                        c in iso.eltorito_boot_catalog.dirrecords:
                    continue  # pycdlib serves no boot catalog by udf_path (7z compared it)
                buf = io.BytesIO()
                iso.get_file_from_iso_fp(buf, udf_path=p)
                if want.get(p[1:]) != buf.getvalue():
                    faults.append('pycdlib: %s differs' % p)
    iso.close()
    if seen != set(want) | {d + '/' for d in wantdirs}:
        faults.append('pycdlib: %s' % sorted(seen))
    # udfinfo: no error, and the integrity descriptor's counts.
    r = subprocess.run(['udfinfo', image], capture_output=True, text=True)
    if r.returncode != 0 or r.stderr.strip():
        faults.append('udfinfo: %d %s' % (r.returncode, r.stderr.strip()))
    info = dict(l.split('=', 1) for l in r.stdout.splitlines() if '=' in l and ',' not in l)
    if counts and (info.get('numfiles'), info.get('numdirs')) != tuple(counts):
        faults.append('udfinfo: numfiles=%s numdirs=%s' % (info.get('numfiles'), info.get('numdirs')))
    for f in faults:
        print(f)
    return 1 if faults else 0


def selftest(work):
    os.makedirs(work, exist_ok=True)
    faults = 0
    for name in ('geniso', 'win'):
        image = os.path.join(work, name + '.iso')
        if name == 'geniso':
            with tempfile.TemporaryDirectory() as w:
                geniso(image, w)
        else:
            win(image)
        with tempfile.TemporaryDirectory() as x:
            tree = os.path.join(x, 'tree')
            subprocess.run(['7z', 'x', '-y', '-o' + tree, image], check=True, capture_output=True)
            if check(image, tree, []) != 0:
                print(name + ': the unedited source does not pass')
                faults += 1
            if check(image, tree, ['0', '0']) == 0:
                print(name + ': wrong counts pass')
                faults += 1
            extra = os.path.join(tree, 'extra.txt')
            with open(extra, 'w') as f:
                f.write('extra\n')
            if check(image, tree, []) == 0:
                print(name + ': a file more passes')
                faults += 1
            os.remove(extra)
            files, _ = hosttree(tree)
            victim = os.path.join(tree, sorted(k for k in files if files[k])[0])
            with open(victim, 'r+b') as f:
                b = f.read(1)
                f.seek(0)
                f.write(bytes([b[0] ^ 1]))
            if check(image, tree, []) == 0:
                print(name + ': a changed byte passes')
                faults += 1
    return 1 if faults else 0


def main():
    if sys.argv[1] == 'mk':
        out = sys.argv[2]
        os.makedirs(out, exist_ok=True)
        with tempfile.TemporaryDirectory() as work:
            geniso(os.path.join(out, 'geniso.iso'), work)
        win(os.path.join(out, 'win.iso'))
        big(os.path.join(out, 'big.iso'))
        return 0
    if sys.argv[1] == 'selftest':
        return selftest(sys.argv[2])
    if sys.argv[1] == 'one':
        with tempfile.TemporaryDirectory() as work:
            {'geniso': lambda p: geniso(p, work), 'win': win, 'big': big}[sys.argv[2]](sys.argv[3])
        return 0
    return check(sys.argv[2], sys.argv[3], sys.argv[4:6])


if __name__ == '__main__':
    sys.exit(main())
