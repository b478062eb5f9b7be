#!/usr/bin/python3
"""Rock Ridge continuation areas of additions, read by a reader that walks
the image once in block order (bsdtar): long names (NM) and link targets
(SL) that overflow the record, in a source directory, in an added one, in
an added one of many entries, and a replacement redated, over sources of
genisoimage and xorriso with and without Joliet. bsdtar must see every
name and target whole, as isoinfo -R and pycdlib do.

    onepass.py EDITISO TMPDIR
"""
import os
import subprocess
import sys
import tempfile

import pycdlib

from checks import FAILS, check

EDITISO, TMP = sys.argv[1], sys.argv[2]
WORK = tempfile.mkdtemp(prefix="onepass.", dir=TMP)
LONG = "n" * 200                          # NM past the record's room
TARGET = "/" + "t" * 300                  # SL past it
MASTERS = {
    "genisoimage -R -J": ["genisoimage", "-quiet", "-R", "-J"],
    "genisoimage -R": ["genisoimage", "-quiet", "-R"],
    "xorriso -R -J": ["xorriso", "-as", "mkisofs", "-quiet", "-R", "-J"],
    "xorriso -R": ["xorriso", "-as", "mkisofs", "-quiet", "-R"],
}
MANY = ["%03d%s" % (i, LONG[:150]) for i in range(40)]   # several blocks of records and areas


def run(*args):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def path(*parts):
    return os.path.join(WORK, *parts)


def setup():
    os.makedirs(path("src", "a"))
    with open(path("src", "a", "x"), "w") as h:
        h.write("x\n")
    with open(path("data"), "w") as h:
        h.write("data\n")
    os.makedirs(path("links"))
    os.symlink(TARGET, path("links", "lnk"))


# Each case: (what, edits, the entries bsdtar must list: {path: link target or None}).
CASES = [
    ("a long name in a source directory", ["--add", "/a/%s=%s" % (LONG, path("data"))],
     {"a/" + LONG: None}),
    ("a long name in an added directory",
     ["--mkdir", "/newd", "--add", "/newd/%s=%s" % (LONG, path("data"))], {"newd/" + LONG: None}),
    ("long names in a source and an added directory",
     ["--mkdir", "/newd", "--add", "/newd/%s=%s" % (LONG, path("data")),
      "--add", "/a/%s=%s" % (LONG, path("data"))], {"newd/" + LONG: None, "a/" + LONG: None}),
    ("an added directory below an added one", ["--mkdir", "/newd", "--mkdir", "/newd/deeper",
                                                "--add", "/newd/deeper/%s=%s" % (LONG, path("data"))],
     {"newd/deeper/" + LONG: None}),
    ("an added directory of many long names",
     ["--mkdir", "/many"] + sum((["--add", "/many/%s=%s" % (n, path("data"))] for n in MANY), []),
     dict(("many/" + n, None) for n in MANY)),
    ("a long link target in an added directory", ["--add-tree", "/newl=" + path("links")],
     {"newl/lnk": TARGET}),
    ("a long link target in a source directory", ["--add-tree", "/a=" + path("links")],
     {"a/lnk": TARGET}),
    ("a replacement redated under a long name",
     ["--mkdir", "/newd", "--add", "/newd/%s=%s" % (LONG, path("data")), "--file-date",
      "2026-12-22T12:00:00Z", "--replace", "/newd/%s=%s" % (LONG, path("data"))],
     {"newd/" + LONG: None}),
]


def bsdtar(image):
    """{path: link target or None} of every entry bsdtar lists."""
    r = run("bsdtar", "-tvf", image)
    seen = {}
    for line in r.stdout.decode("utf-8", "replace").splitlines():
        name = line.split(None, 8)[8]
        target = None
        if line.startswith("l") and " -> " in name:
            name, target = name.split(" -> ", 1)
        seen[name.rstrip("/")] = target
    return r.returncode, seen


def rrnames(image):
    """Every Rock Ridge path pycdlib and isoinfo -R find."""
    iso = pycdlib.PyCdlib()
    iso.open(image)
    found = set()
    for at, ds, fs in iso.walk(rr_path="/"):
        found.update((at.rstrip("/") + "/" + n)[1:] for n in ds + fs)
    iso.close()
    listed = set(n[1:] for n in run("isoinfo", "-R", "-f", "-i", image).stdout.decode().split())
    return found, listed


def main():
    setup()
    for master, cmd in MASTERS.items():
        src = path("s.iso")
        subprocess.run(cmd + ["-o", src, path("src")], check=True, stderr=subprocess.DEVNULL)
        for what, edits, want in CASES:
            out = path("o.iso")
            r = run(EDITISO, "write", src, "-o", out, *edits)
            if r.returncode != 0:
                check(False, "%s, %s: editiso write: %s" % (master, what, r.stderr.decode().strip()))
                continue
            rc, seen = bsdtar(out)
            got = dict((p, seen.get(p, "missing")) for p in want)
            check(rc == 0 and got == want, "%s, %s: bsdtar lists every name and target whole%s"
                  % (master, what, "" if got == want else ": " + repr(
                      [(p, str(seen.get(p))[:20]) for p in want if got[p] != want[p]][:3])))
            found, listed = rrnames(out)
            check(set(want) <= found and set(want) <= listed,
                  "%s, %s: pycdlib and isoinfo -R find them" % (master, what))
    if FAILS:
        print("%d failed" % len(FAILS))
        sys.exit(1)


main()
