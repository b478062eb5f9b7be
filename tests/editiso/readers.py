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

EDITISO, TMP = sys.argv[1], sys.argv[2]
HERE = os.path.dirname(os.path.abspath(__file__))
FAILS = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        FAILS.append(what)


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
    def edit_and_read(edits, added_files, added_dirs, replaced={}, removed=()):
        print("--- editiso write %s" % " ".join(edits))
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
        check("Volume id: DEBLIKE" in pvd, "isoinfo: the volume id is kept")
        iso = pycdlib.PyCdlib()
        iso.open(out)
        date = iso.pvd.volume_modification_date.record()[:14]
        added = iso.get_record(iso_path="/KS.CFG;1")
        iso.close()
        check(date == b"20261222120000", "pycdlib: the volume modification date is --date's (%r)" % date)
        check(added.date.years_since_1900 == 126 and added.date.hour == 10,
              "pycdlib: an added file carries --file-date")

    # By name: a kickstart (its file, and its argument in the kernel label
    # of txt.cfg), a new directory with a file, a tree, a file added into a
    # directory of the source, a replaced file with a long name, a removed one.
    deb = "/pool/main/linux-image-6.1.0-13-amd64_6.1.55-1_amd64.deb"
    with open(os.path.join(WORK, "tree/isolinux/txt.cfg"), "rb") as h:
        txt = h.read().replace(b"initrd.gz --- quiet", b"initrd.gz inst.ks=cdrom:/ks.cfg --- quiet")
    edit_and_read(["--kickstart", f + "/ks.cfg", "--mkdir", "/extra",
                   "--add", "/extra/numbers.txt=" + f + "/numbers.txt",
                   "--add-tree", "/tree=" + f + "/tree",
                   "--add", "/pool/main/Extra-Package_1.0.deb=" + f + "/tree/one.txt",
                   "--replace", deb + "=" + f + "/numbers.txt", "--rm", "/docs/README.txt"],
                  {"/ks.cfg": ks, "/extra/numbers.txt": numbers, "/tree/one.txt": one,
                   "/tree/sub/two.txt": two, "/pool/main/Extra-Package_1.0.deb": one},
                  {"/extra", "/tree", "/tree/sub"},
                  {deb: numbers, "/isolinux/txt.cfg": txt}, ["/docs/README.txt"])
    # Today's interface: the paths are identifiers byte for byte.
    edit_and_read(["--raw-names", "--add", "/KS.CFG;1=" + f + "/ks.cfg", "--mkdir", "/EXTRA",
                   "--mkdir", "/EXTRA/SUB", "--add", "/EXTRA/SUB/NUMBERS.TXT;1=" + f + "/numbers.txt"],
                  {"/ks.cfg": ks, "/extra/sub/numbers.txt": numbers}, {"/extra", "/extra/sub"})
finally:
    shutil.rmtree(WORK, ignore_errors=True)
sys.exit(1 if FAILS else 0)
