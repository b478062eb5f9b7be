#!/usr/bin/python3
"""Both trees of an image as independent readers see them.

    jolietread.py IMAGE WORKDIR

One line per entry and reader: the reader, a tab, the path, a tab, and
"dir" for a directory or the SHA-256 of a file's contents. Readers:
pycdlib-joliet (joliet_path), isoinfo-joliet (isoinfo -J -l and -x), 7z
(which reads Joliet where there is one), pycdlib-iso (iso_path) and, where
the image has Rock Ridge, pycdlib-rr (rr_path). The boot catalog's
contents follow the boot image, so its line says "catalog"; 7z's [BOOT]
entries are left out. Exits 1 when a reader fails.
"""
import hashlib
import io
import os
import shutil
import subprocess
import sys

import pycdlib


def sha(b):
    return hashlib.sha256(b).hexdigest()


def out(reader, path, value):
    if os.path.basename(path).lower().startswith("boot.cat") and value != "dir":
        value = "catalog"
    print("%s\t%s\t%s" % (reader, path, value))


def run(*args):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                          check=True).stdout


def bypycdlib(image, key, reader):
    iso = pycdlib.PyCdlib()
    iso.open(image)
    if key == "rr_path" and not iso.has_rock_ridge():
        iso.close()
        return
    for at, ds, fs in iso.walk(**{key: "/"}):
        base = "" if at == "/" else at
        for d in ds:
            out(reader, base + "/" + d, "dir")
        for f in fs:
            b = io.BytesIO()
            iso.get_file_from_iso_fp(b, **{key: base + "/" + f})
            out(reader, base + "/" + f, sha(b.getvalue()))
    iso.close()


def byisoinfo(image):
    at = None
    for line in run("isoinfo", "-J", "-l", "-i", image).decode("utf-8").splitlines():
        if line.startswith("Directory listing of "):
            at = line[len("Directory listing of "):].rstrip("/")
            continue
        if "]  " not in line or not line[:1] in ("d", "-"):
            continue
        name = line.split("]  ", 1)[1].rstrip(" ")
        if name in (".", ".."):
            continue
        path = at + "/" + name
        if line[0] == "d":
            out("isoinfo-joliet", path, "dir")
        else:
            out("isoinfo-joliet", path, sha(run("isoinfo", "-J", "-i", image, "-x", path)))


def by7z(image, work):
    d = os.path.join(work, "7z")
    shutil.rmtree(d, ignore_errors=True)
    run("7z", "x", "-y", "-o" + d, image)
    for at, ds, fs in os.walk(d):
        rel = "" if at == d else "/" + os.path.relpath(at, d)
        if rel.startswith("/[BOOT]"):
            continue
        for x in ds:
            if not (rel + "/" + x).startswith("/[BOOT]"):
                out("7z", rel + "/" + x, "dir")
        for x in fs:
            with open(os.path.join(at, x), "rb") as h:
                out("7z", rel + "/" + x, sha(h.read()))
    shutil.rmtree(d, ignore_errors=True)


def main():
    image, work = sys.argv[1], sys.argv[2]
    try:
        bypycdlib(image, "joliet_path", "pycdlib-joliet")
        byisoinfo(image)
        by7z(image, work)
        bypycdlib(image, "iso_path", "pycdlib-iso")
        bypycdlib(image, "rr_path", "pycdlib-rr")
    except Exception as e:  # a reader that fails is the finding
        sys.stderr.write("%s\n" % e)
        sys.exit(1)


main()
