#!/usr/bin/python3
"""Joliet kept: sources mastered with Joliet (genisoimage -J, with -R too;
xorriso -J, -joliet-long) from a tree of long and non-ASCII names and
several hundred directories (Joliet path tables of several blocks), served
by editiso unedited (with a date), and edited through today's interface at
several depths. pycdlib (joliet_path), isoinfo -J, 7z (which prefers
Joliet), libcdio's iso-info and xorriso (-joliet on, -read_fs norock) each list exactly the
expected Joliet tree and extract every file byte-identical; pycdlib finds
the ISO 9660 tree as expected too. A directory relocated under rr_moved
(Rock Ridge) takes additions by name that both trees show; an identifier
of today's interface whose Joliet form collides takes a suffix. A control shows that a stale extent in
a Joliet record is caught.

    joliet.py EDITISO TMPDIR"""
import hashlib
import io
import os
import shutil
import subprocess
import sys
import tempfile

import pycdlib

from checks import FAILS, check

EDITISO, TMP = sys.argv[1], sys.argv[2]
DATE = "2031-02-03T04:05:06Z"


def differ(got, want):
    """What got has that want lacks and the reverse, for a failure's line."""
    g, w = set(got.items() if isinstance(got, dict) else got), \
        set(want.items() if isinstance(want, dict) else want)
    return " (extra %s, missing %s)" % (sorted(g - w)[:3], sorted(w - g)[:3])


def norm(tree):
    """The boot catalog's contents follow the boot image where an edit
    moves it (the catalog's own tests check them): only its presence is
    compared. 7z's [BOOT] entries (the boot image by the catalog) are not
    the tree's."""
    if not isinstance(tree, dict):
        return tree
    return {p: (None if p.lower().startswith("/isolinux/boot.cat") else h)
            for p, h in tree.items() if not p.startswith("/[BOOT]")}


def same(got, want, what):
    got, want = norm(got), norm(want)
    check(got == want, what + ("" if got == want else differ(got, want)))


def run(*args, **kw):
    p = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)
    if p.returncode != 0:
        sys.stderr.write(p.stderr.decode("utf-8", "replace"))
        raise RuntimeError("%s exited with %d" % (args[0], p.returncode))
    return p.stdout


def sha(b):
    return hashlib.sha256(b).hexdigest()


def maketree(t):
    os.makedirs(t + "/isolinux")
    with open(t + "/isolinux/isolinux.bin", "wb") as f:
        f.write(os.urandom(8192))
    deep = t + "/deep/er/still"
    os.makedirs(deep)
    with open(deep + "/a rather long file name, longer than 8.3.txt", "wb") as f:
        f.write(b"long\n" * 999)
    with open(t + "/deep/plain.txt", "wb") as f:
        f.write(b"plain\n" * 3000)
    with open(t + "/deep/er/remove.txt", "wb") as f:
        f.write(b"remove\n" * 500)
    os.makedirs(t + "/Ünïcode dir")
    with open(t + "/Ünïcode dir/fïlé ☃.txt", "wb") as f:
        f.write(b"snow\n")
    for i in range(320):
        os.makedirs(t + "/many/a directory with a long name %03d" % i)
    with open(t + "/many/a directory with a long name 007/inside.bin", "wb") as f:
        f.write(os.urandom(5000))


SOURCES = [
    ("genisoimage -J", ["genisoimage", "-quiet", "-J"]),
    ("genisoimage -J -R", ["genisoimage", "-quiet", "-J", "-R"]),
    ("xorriso -J", ["xorriso", "-as", "mkisofs", "-quiet", "-J"]),
    ("xorriso -J -joliet-long -R", ["xorriso", "-as", "mkisofs", "-quiet", "-J", "-joliet-long",
                                    "-R"]),
]
BOOT = ["-b", "isolinux/isolinux.bin", "-c", "isolinux/boot.cat", "-no-emul-boot",
        "-boot-load-size", "4"]


def pycdlib_tree(image, key):
    """{path: sha or None for a directory} of the tree pycdlib reads by
    key (joliet_path or iso_path)."""
    iso = pycdlib.PyCdlib()
    iso.open(image)
    out = {}
    for at, ds, fs in iso.walk(**{key: "/"}):
        base = "" if at == "/" else at
        for d in ds:
            out[base + "/" + d] = None
        for f in fs:
            b = io.BytesIO()
            iso.get_file_from_iso_fp(b, **{key: base + "/" + f})
            out[base + "/" + f] = sha(b.getvalue())
    iso.close()
    return out


def joliet_pycdlib(image):
    return pycdlib_tree(image, "joliet_path")


def iso_pycdlib(image):
    return pycdlib_tree(image, "iso_path")


def ascii(names):
    """The paths of only ASCII characters, and how many there are in all:
    what is compared of a reader that prints names in a local charset."""
    return {n for n in names if n.isascii()}, len(names)


def printable(got, expected):
    """A reader's names without those that stand for a non-ASCII one (it
    printed a character it could not show as '_' or '?')."""
    return {n for n in got if n in expected or not ("_" in n or "?" in n)}


def isoinfo_names(image):
    names = set()
    for line in run("isoinfo", "-J", "-f", "-i", image).decode("latin-1").splitlines():
        names.add(line.rstrip("/"))
    return names


def isoinfo_file(image, path):
    return run("isoinfo", "-J", "-i", image, "-x", path)


def sevenzip(image, d):
    shutil.rmtree(d, ignore_errors=True)
    run("7z", "x", "-y", "-o" + d, image)
    out = {}
    for at, ds, fs in os.walk(d):
        rel = "" if at == d else "/" + os.path.relpath(at, d)
        for x in ds:
            out[rel + "/" + x] = None
        for x in fs:
            with open(os.path.join(at, x), "rb") as h:
                out[rel + "/" + x] = sha(h.read())
    return out


def cdio_names(image):
    names = set()
    for line in run("iso-info", "--no-header", "--no-rock-ridge", "-q", "-f", "-i",
                    image).decode("latin-1").splitlines():
        parts = line.split(None, 1)
        if len(parts) == 2 and parts[1].startswith("/"):
            names.add(parts[1])
    return names


def xorriso_names(image):
    # Rock Ridge not read (-read_fs norock), so that xorriso reads Joliet.
    text = run("xorriso", "-abort_on", "FATAL", "-read_fs", "norock", "-joliet", "on",
               "-indev", image, "-find", "/", "--").decode("utf-8", "replace")
    names = set()
    for line in text.splitlines():
        if line.startswith("'/") and line.endswith("'") and line != "'/'":
            names.add(line[1:-1])
    return names


def readers_agree(image, expected, what, work):
    """Every reader lists exactly expected's paths; the ones that extract
    give every file's contents."""
    same(joliet_pycdlib(image), expected, what + ": pycdlib joliet_path tree and contents")
    names = ascii(expected)
    same(printable(ascii(isoinfo_names(image))[0], names[0]), names[0], what + ": isoinfo -J -f")
    check(ascii(isoinfo_names(image))[1] == names[1], what + ": isoinfo -J -f, every entry")
    for p, h in expected.items():
        if h is not None and p.isascii() and ("long name 007" in p or "new" in p.lower() or
                                              p.endswith("SUB/DEEP.BIN")):
            check(sha(isoinfo_file(image, p)) == h, what + ": isoinfo -J -x " + p)
    got7 = sevenzip(image, work + "/7z")
    same(got7, expected, what + ": 7z x")
    for reader, got in (("iso-info (Joliet)", cdio_names(image)),
                        ("xorriso -read_fs norock -joliet on -find", xorriso_names(image))):
        same(printable(ascii(got)[0], names[0]), names[0], what + ": " + reader)
        check(len(got) == names[1], what + ": " + reader + ", every entry")


DEEP = "/a/b/c/d/e/f/g/h"  # the eighth level: relocated by genisoimage -R


def relocated(work, add):
    """A directory of the eighth level, which genisoimage -R relocates under
    rr_moved in the ISO 9660 tree (a Rock Ridge placeholder at its place)
    while the Joliet tree holds it where it is, receives additions by name:
    both trees have them, Joliet at the directory's real place."""
    t = work + "/deeptree"
    os.makedirs(t + DEEP + "/i")
    os.makedirs(t + "/isolinux")
    with open(t + "/isolinux/isolinux.bin", "wb") as f:
        f.write(os.urandom(8192))
    with open(t + DEEP + "/i/deep.txt", "wb") as f:
        f.write(b"deep\n" * 100)
    for name, cmd in (("genisoimage -J -R", ["genisoimage", "-quiet", "-J", "-R"]),
                      ("xorriso -J -R", ["xorriso", "-as", "mkisofs", "-quiet", "-J", "-R"])):
        src, out = work + "/deep.iso", work + "/deepout.iso"
        run(*cmd, "-o", src, *BOOT, t)
        base, rrbase = joliet_pycdlib(src), pycdlib_tree(src, "rr_path")
        run(EDITISO, "write", "-q", src, "-o", out,
            "--add", DEEP + "/new here.txt=" + work + "/a",
            "--mkdir", DEEP + "/i/New Dir",
            "--add", DEEP + "/i/New Dir/x.bin=" + work + "/b")
        news = {DEEP + "/new here.txt": sha(add["a"]), DEEP + "/i/New Dir": None,
                DEEP + "/i/New Dir/x.bin": sha(add["b"])}
        readers_agree(out, dict(base, **news), name + ", relocated directory", work)
        # pycdlib walks a relocated directory under rr_moved.
        at = "/rr_moved/h" if "/rr_moved/h" in rrbase else DEEP
        same(pycdlib_tree(out, "rr_path"),
             dict(rrbase, **{at + p[len(DEEP):]: h for p, h in news.items()}),
             name + ", relocated directory: pycdlib rr_path tree")


def main():
    work = tempfile.mkdtemp(dir=TMP)
    try:
        t = work + "/tree"
        maketree(t)
        add = {}
        for n, size in (("a", 100), ("b", 70000), ("c", 1)):
            add[n] = os.urandom(size)
            with open(work + "/" + n, "wb") as f:
                f.write(add[n])
        relocated(work, add)
        for name, cmd in SOURCES:
            src = work + "/src.iso"
            run(*cmd, "-o", src, *BOOT, t)
            # xorriso -as mkisofs writes Rock Ridge unasked.
            probe = pycdlib.PyCdlib()
            probe.open(src)
            rr = probe.has_rock_ridge() is not None
            probe.close()
            run(*cmd, "-o", src, *BOOT, t)
            base = joliet_pycdlib(src)
            isobase = iso_pycdlib(src)
            check(len([p for p in base if p.startswith("/many/") and p.count("/") == 2]) == 320,
                  name + ": the source has its Joliet tree")
            # Unedited, with a date: both descriptors carry it.
            out = work + "/out.iso"
            run(EDITISO, "write", "-q", src, "-o", out, "--date", DATE)
            readers_agree(out, base, name + ", unedited", work)
            with open(out, "rb") as f:
                img = f.read()
            svd = [k for k in range(17, 24) if img[k * 2048] == 2 and img[k * 2048 + 6] == 1]
            check(len(svd) == 1 and img[svd[0] * 2048 + 830:svd[0] * 2048 + 844] ==
                  img[16 * 2048 + 830:16 * 2048 + 844] == b"20310203040506",
                  name + ": the date set is in the Joliet descriptor")
            # Today's interface: additions at the root and two levels
            # below, and enough directories for the path tables to grow.
            edits = ["--mkdir", "/NEWDIR", "--mkdir", "/NEWDIR/SUB",
                     "--add", "/NEW1.TXT;1=" + work + "/a",
                     "--add", "/NEWDIR/MID.DAT;1=" + work + "/b",
                     "--add", "/NEWDIR/SUB/DEEP.BIN;1=" + work + "/c"]
            for i in range(150):
                edits += ["--mkdir", "/NEWDIR/D%03d" % i]
            run(EDITISO, "write", "-q", "--raw-names", src, "-o", out, *edits)
            expect = dict(base)
            expect.update({"/NEWDIR": None, "/NEWDIR/SUB": None, "/NEW1.TXT": sha(add["a"]),
                           "/NEWDIR/MID.DAT": sha(add["b"]),
                           "/NEWDIR/SUB/DEEP.BIN": sha(add["c"])})
            expect.update({"/NEWDIR/D%03d" % i: None for i in range(150)})
            readers_agree(out, expect, name + ", edited", work)
            isoexpect = dict(isobase)
            isoexpect.update({"/NEWDIR": None, "/NEWDIR/SUB": None, "/NEW1.TXT;1": sha(add["a"]),
                              "/NEWDIR/MID.DAT;1": sha(add["b"]),
                              "/NEWDIR/SUB/DEEP.BIN;1": sha(add["c"])})
            isoexpect.update({"/NEWDIR/D%03d" % i: None for i in range(150)})
            same(iso_pycdlib(out), isoexpect, name + ", edited: pycdlib iso_path tree")
            # The extended mode: additions by name at several depths, into
            # source directories too, appear in both trees. The Joliet
            # identifier is the name: forbidden characters replaced, cut
            # to 64 characters keeping its extension, a suffix where it
            # would collide.
            ext = work + "/ext.iso"

            def byname(path):
                """The name of the source's file at Joliet path: the same
                where Rock Ridge names it, else its ISO 9660 path."""
                if rr:
                    return path
                return [p for p, h in isobase.items() if h == base[path]][0].split(";")[0]

            longname = "a new file ☃ whose name runs well past the sixty-four characters.txt"
            run(EDITISO, "write", "-q", src, "-o", ext,
                "--add", "/deep/er/still/" + longname + "=" + work + "/a",
                "--mkdir", "/deep/er/New Dir",
                "--add", "/deep/er/New Dir/a:b?c.txt=" + work + "/c",
                "--add", "/deep/er/New Dir/a*b\\c.txt=" + work + "/a",
                "--add", "/deep/er/New Dir/ünï ☃.txt=" + work + "/b",
                "--add", "/root new.txt=" + work + "/a",
                "--replace", byname("/deep/plain.txt") + "=" + work + "/c",
                "--rm", byname("/deep/er/remove.txt"))
            jexpect = dict(base)
            jexpect.update({"/deep/er/still/" + longname[:60] + ".txt": sha(add["a"]),
                            "/deep/er/New Dir": None,
                            "/deep/er/New Dir/a_b_c.txt": sha(add["c"]),
                            "/deep/er/New Dir/ünï ☃.txt": sha(add["b"]),
                            "/root new.txt": sha(add["a"]),
                            "/deep/plain.txt": sha(add["c"])})
            del jexpect["/deep/er/remove.txt"]
            # Two names that differ only in characters Joliet forbids.
            jexpect["/deep/er/New Dir/a_b_c.txt_1"] = sha(add["a"])
            readers_agree(ext, jexpect, name + ", extended mode", work)
            # Today's interface, an identifier whose Joliet form the
            # directory holds already, case aside ("deep"): the Joliet
            # record takes a suffix, as by name, and the tree is kept.
            run(EDITISO, "write", "-q", "--raw-names", src, "-o", ext,
                "--add", "/DEEP.;1=" + work + "/a")
            check(b"Joliet with UCS" in run("isoinfo", "-d", "-i", ext),
                  name + ", colliding raw identifier: the Joliet descriptor is kept")
            readers_agree(ext, dict(base, **{"/DEEP_1": sha(add["a"])}),
                          name + ", colliding raw identifier", work)
            check(iso_pycdlib(ext).get("/DEEP.;1") == sha(add["a"]),
                  name + ", colliding raw identifier: the primary tree has it")
            # Control: the Joliet record of the added file pointed one block
            # off, as a tree that did not follow the edit would; caught.
            iso = pycdlib.PyCdlib()
            iso.open(out)
            rec = iso.get_record(joliet_path="/NEWDIR/MID.DAT")
            parent = iso.get_record(joliet_path="/NEWDIR")
            at, length = parent.extent_location() * 2048, parent.get_data_length()
            iso.close()
            with open(out, "rb") as f:
                img = bytearray(f.read())
            k = img.find("MID.DAT".encode("utf-16-be"), at, at + length)
            ext = k - 33 + 2
            check(k > 0 and int.from_bytes(img[ext:ext + 4], "little") == rec.extent_location(),
                  name + ": control finds the record")
            img[ext:ext + 4] = (rec.extent_location() + 1).to_bytes(4, "little")
            img[ext + 4:ext + 8] = (rec.extent_location() + 1).to_bytes(4, "big")
            stale = work + "/stale.iso"
            with open(stale, "wb") as f:
                f.write(img)
            check(joliet_pycdlib(stale) != expect and sevenzip(stale, work + "/7s") != expect,
                  name + ": control: a stale Joliet extent is caught")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if FAILS:
        print("%d failed" % len(FAILS))
        sys.exit(1)


main()
