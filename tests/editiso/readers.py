#!/usr/bin/python3
"""editiso write, read back by independent readers: pycdlib, isoinfo,
xorriso, 7z and bsdtar each list and extract the edited image, and must
find the source's entries unchanged (as the same reader finds them in the
source) plus exactly the added ones with their contents.

    readers.py EDITISO TMPDIR

Where the edited image carries no Rock Ridge (today's interface zeroes it),
each reader is compared in its ISO 9660 view of the source: names are the
identifiers, which the tool makes by upper-casing the 8.3 names below.
Both modes are run: the default (extended where the library has it) and
--raw-names (today's interface)."""
import io
import os
import shutil
import subprocess
import sys
import tempfile

import pycdlib

from checks import FAILS, check

EDITISO, TMP = sys.argv[1], sys.argv[2]
HERE = os.path.dirname(os.path.abspath(__file__))


def run(*args, **kw):
    return subprocess.run(args, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw).stdout


def tree_of(root):
    """Every file under root: {"/a/b": bytes}, and the set of directories."""
    files, dirs = {}, set()
    for at, ds, fs in os.walk(root):
        rel = "/" + os.path.relpath(at, root) if at != root else ""
        dirs.update(rel + "/" + d for d in ds)
        for f in fs:
            with open(os.path.join(at, f), "rb") as h:
                files[rel + "/" + f] = h.read()
    return files, dirs


# Each reader: (name, function(image, rr) -> (files, dirs), whether it can
# be told to ignore Rock Ridge).
def pycdlib_read(image, rr):
    iso = pycdlib.PyCdlib()
    iso.open(image)
    files, dirs = {}, set()
    key = "rr_path" if rr else "iso_path"
    for at, ds, fs in iso.walk(**{key: "/"}):
        base = "" if at == "/" else at
        dirs.update(base + "/" + d for d in ds)
        for f in fs:
            out = io.BytesIO()
            iso.get_file_from_iso_fp(out, **{key: base + "/" + f})
            name = f if rr else f.split(";")[0]
            files[base + "/" + name] = out.getvalue()
    iso.close()
    return files, dirs


def isoinfo_read(image, rr):
    flag = ["-R"] if rr else []
    names = run("isoinfo", "-f", *flag, "-i", image).decode().split()
    listing = run("isoinfo", "-l", *flag, "-i", image).decode()
    dirnames = set()
    for line in listing.splitlines():
        if line.startswith("Directory listing of "):
            d = line[len("Directory listing of "):].rstrip("/")
            if d:
                dirnames.add(d)
    files, dirs = {}, set()
    for n in names:
        plain = n if rr else n.split(";")[0]
        if plain in dirnames:
            dirs.add(plain)
        else:
            files[plain] = run("isoinfo", *flag, "-i", image, "-x", n)
    return files, dirs


def extractor(cmd):
    def read(image, rr):
        d = tempfile.mkdtemp(dir=WORK)
        run(*[a.replace("IMAGE", image).replace("DIR", d) for a in cmd(rr)])
        return tree_of(d)
    return read


READERS = [
    ("pycdlib", pycdlib_read, True),
    ("isoinfo", isoinfo_read, True),
    ("bsdtar", extractor(lambda rr: ["bsdtar"] + ([] if rr else ["--options", "!rockridge"]) +
                         ["-xf", "IMAGE", "-C", "DIR"]), True),
    ("xorriso", extractor(lambda rr: ["xorriso", "-osirrox", "on", "-indev", "IMAGE",
                                      "-extract", "/", "DIR"]), False),
    ("7z", extractor(lambda rr: ["7z", "x", "-oDIR", "IMAGE"]), False),
]


def iso_names(image):
    """Rock Ridge path -> ISO 9660 path (identifiers without versions)."""
    iso = pycdlib.PyCdlib()
    iso.open(image)
    names = {}

    def walk(rr, plain):
        for rec in iso.list_children(rr_path=rr or "/"):
            if rec.is_dot() or rec.is_dotdot():
                continue
            r = rr + "/" + rec.rock_ridge.name().decode()
            ident = rec.file_identifier().decode().split(";")[0]
            p = plain + "/" + (ident if rec.is_dir() else ident.rstrip("."))
            names[r] = p
            if rec.is_dir():
                walk(r, p)

    walk("", "")
    iso.close()
    return names


def has_rr(image):
    iso = pycdlib.PyCdlib()
    iso.open(image)
    rr = bool(iso.has_rock_ridge())
    iso.close()
    return rr


WORK = tempfile.mkdtemp(prefix="readers.", dir=TMP)
try:
    subprocess.run(["bash", "-c", '. "$0/fixture.sh" && mksources "$1"', HERE, WORK], check=True)
    src, out = os.path.join(WORK, "src.iso"), os.path.join(WORK, "out.iso")
    f = os.path.join(WORK, "files")
    ks, numbers = open(f + "/ks.cfg", "rb").read(), open(f + "/numbers.txt", "rb").read()
    one, two = open(f + "/tree/one.txt", "rb").read(), open(f + "/tree/sub/two.txt", "rb").read()

    def edit_and_read(edits, added_files, added_dirs, replaced={}, removed=(), src=src):
        print("--- editiso write %s %s" % (os.path.basename(src), " ".join(edits)))
        subprocess.run([EDITISO, "write", src, "-o", out, "--file-date", "2026-12-22T10:00:00Z",
                        "--date", "2026-12-22T12:00:00Z"] + edits, check=True)
        rr = has_rr(out)
        print("the edited image %s Rock Ridge" % ("carries" if rr else "carries no"))
        mapping = {} if rr else iso_names(src)

        def renamed(p):
            return p if rr else mapping.get(p, p)

        def upper(p):
            return p if rr else p.upper()

        for name, read, can_plain in READERS:
            src_rr = rr or not can_plain
            sf, sd = read(src, src_rr)
            of, od = read(out, rr)
            if rr:
                # Added entries carry the given names where the library writes
                # Rock Ridge names for them, else the tool's identifiers, the
                # same names upper-cased: either is taken, nothing else.
                of = {p.lower() if p.lower() in added_files else p: c for p, c in of.items()}
                od = {p.lower() if p.lower() in added_dirs else p for p in od}
            if src_rr and not rr:
                sf = {renamed(p): c for p, c in sf.items()}
                sd = {renamed(p) for p in sd}
            want_f = dict(sf)
            for p in removed:
                check(p in want_f, "%s: %s is in the source" % (name, p))
                want_f.pop(p, None)
            for p, c in replaced.items():
                check(want_f.get(p, c) != c, "%s: %s is in the source, with other contents" % (name, p))
                want_f[p] = c
            want_f.update({upper(p): c for p, c in added_files.items()})
            want_d = sd | {upper(p) for p in added_dirs}
            check(set(of) == set(want_f),
                  "%s lists the source's files and the added ones (extra %s, missing %s)"
                  % (name, sorted(set(of) - set(want_f)), sorted(set(want_f) - set(of))))
            check(od == want_d, "%s lists the directories (extra %s, missing %s)"
                  % (name, sorted(od - want_d), sorted(want_d - od)))
            bad = sorted(p for p in want_f if p in of and of[p] != want_f[p])
            check(not bad, "%s reads every file's contents as expected (differ: %s)" % (name, bad))
        pvd = run("isoinfo", "-d", "-i", out).decode()
        volid = [l for l in run("isoinfo", "-d", "-i", src).decode().splitlines() if l.startswith("Volume id:")]
        check(volid and volid[0] in pvd.splitlines(), "isoinfo: the volume id is kept (%s)" % volid)
        iso = pycdlib.PyCdlib()
        iso.open(out)
        date = iso.pvd.volume_modification_date.record()[:14]
        first = next(iter(added_files))
        if rr:
            # By name the Rock Ridge name is the one given; by identifier
            # (--raw-names) it is the identifier's.
            try:
                added = iso.get_record(rr_path=first)
            except pycdlib.pycdlibexception.PyCdlibInvalidInput:
                added = iso.get_record(rr_path=first.upper())
        else:
            added = iso.get_record(iso_path=first.upper() + ";1")
        iso.close()
        check(date == b"20261222120000", "pycdlib: the volume modification date is --date's (%r)" % date)
        check(added.date.years_since_1900 == 126 and added.date.hour == 10,
              "pycdlib: an added file carries --file-date")

    # By name: a kickstart (its file, and its argument in the kernel label
    # of txt.cfg), a new directory with a file, a tree, a file added into a
    # directory of the source, a replaced file with a long name, a removed one.
    deb = "/pool/main/linux-image-6.1.0-13-amd64_6.1.55-1_amd64.deb"
    def source_file(path, old, new):
        with open(os.path.join(WORK, "tree" + path), "rb") as h:
            text = h.read()
        check(old in text, "the source's %s holds %r" % (path, old))
        return text.replace(old, new)

    ks_args = b"inst.ks=cdrom:/ks.cfg"
    txt = source_file("/isolinux/txt.cfg", b"initrd.gz --- quiet", b"initrd.gz " + ks_args + b" --- quiet")
    grub = source_file("/boot/grub/grub.cfg", b"quiet ---", b"quiet " + ks_args + b" ---")
    loop = source_file("/boot/grub/loopback.cfg", b"enable=true", b"enable=true " + ks_args)
    edit_and_read(["--kickstart", f + "/ks.cfg", "--mkdir", "/extra",
                   "--add", "/extra/numbers.txt=" + f + "/numbers.txt",
                   "--add-tree", "/tree=" + f + "/tree",
                   "--add", "/pool/main/Extra-Package_1.0.deb=" + f + "/tree/one.txt",
                   "--replace", deb + "=" + f + "/numbers.txt", "--rm", "/docs/README.txt"],
                  {"/ks.cfg": ks, "/extra/numbers.txt": numbers, "/tree/one.txt": one,
                   "/tree/sub/two.txt": two, "/pool/main/Extra-Package_1.0.deb": one},
                  {"/extra", "/tree", "/tree/sub"},
                  {deb: numbers, "/isolinux/txt.cfg": txt, "/boot/grub/grub.cfg": grub,
                   "/boot/grub/loopback.cfg": loop}, ["/docs/README.txt"])
    # The Debian and Ubuntu short forms, one after the other: both sets of
    # arguments in each kernel line, the NoCloud one quoted for GRUB.
    pre = b"auto=true priority=critical preseed/file=/cdrom/preseed.cfg"
    cloud = b"autoinstall ds=nocloud;s=/cdrom/nocloud/"
    quoted = b"autoinstall 'ds=nocloud;s=/cdrom/nocloud/'"
    nc = f + "/nocloud"
    edit_and_read(["--preseed", f + "/ks.cfg", "--cloud-init", nc],
                  {"/preseed.cfg": ks, "/nocloud/user-data": open(nc + "/user-data", "rb").read(),
                   "/nocloud/meta-data": open(nc + "/meta-data", "rb").read()},
                  {"/nocloud"},
                  {"/isolinux/txt.cfg": source_file("/isolinux/txt.cfg", b"initrd.gz --- quiet",
                                                    b"initrd.gz " + pre + b" " + cloud + b" --- quiet"),
                   "/boot/grub/grub.cfg": source_file("/boot/grub/grub.cfg", b"quiet ---",
                                                      b"quiet " + pre + b" " + quoted + b" ---"),
                   "/boot/grub/loopback.cfg": source_file("/boot/grub/loopback.cfg", b"enable=true",
                                                          b"enable=true " + pre + b" " + quoted)})
    # --raw-names: the paths are identifiers byte for byte, and the source's
    # Rock Ridge is kept (a grub-mkrescue image finds its files by their
    # Rock Ridge names).
    edit_and_read(["--raw-names", "--add", "/KS.CFG;1=" + f + "/ks.cfg", "--mkdir", "/EXTRA",
                   "--mkdir", "/EXTRA/SUB", "--add", "/EXTRA/SUB/NUMBERS.TXT;1=" + f + "/numbers.txt"],
                  {"/ks.cfg": ks, "/extra/sub/numbers.txt": numbers}, {"/extra", "/extra/sub"})
    check(has_rr(out), "--raw-names keeps the source's Rock Ridge")
    # A hybrid source (an isohybrid MBR, as xorriso writes it): a file that
    # grows the image, read back as above, and the MBR's boot code kept and
    # its partition grown to the edited image.
    hybrid = os.path.join(WORK, "hybrid.iso")
    subprocess.run(["xorriso", "-as", "mkisofs", "-quiet", "-R", "-V", "HYBRID", "-o", hybrid,
                    "-isohybrid-mbr", "/usr/lib/ISOLINUX/isohdpfx.bin", "-b", "isolinux/isolinux.bin",
                    "-c", "isolinux/boot.cat", "-no-emul-boot", "-boot-load-size", "4",
                    "-boot-info-table", os.path.join(WORK, "tree")], check=True, stderr=subprocess.DEVNULL)
    with open(os.path.join(WORK, "big.bin"), "wb") as h:
        h.write(os.urandom(3 << 20))
    big = open(os.path.join(WORK, "big.bin"), "rb").read()
    edit_and_read(["--add", "/big.bin=" + os.path.join(WORK, "big.bin")], {"/big.bin": big}, set(),
                  src=hybrid)

    def mbr(image):
        with open(image, "rb") as h:
            b = h.read(512)
        return b[:440], b[446 + 8:446 + 12], int.from_bytes(b[446 + 12:446 + 16], "little")

    code_src, start_src, _ = mbr(hybrid)
    code_out, start_out, count = mbr(out)
    check(b"\x55\xaa" == open(out, "rb").read(512)[510:], "the edited hybrid image keeps its MBR signature")
    check(code_out == code_src and start_out == start_src,
          "the MBR's boot code and partition start are the source's")
    check(count * 512 == os.path.getsize(out) > os.path.getsize(hybrid),
          "the MBR partition covers the grown image (%d sectors, %d bytes)" % (count, os.path.getsize(out)))
finally:
    shutil.rmtree(WORK, ignore_errors=True)
sys.exit(1 if FAILS else 0)
