#!/usr/bin/python3
"""Data ISOs without El Torito: a cloud-init NoCloud seed (`cidata`) and an
OpenStack config drive (`config-2`), mastered with Joliet and Rock Ridge by
genisoimage and by xorriso. editiso edits them (user-data replaced, a file
added under a new directory) and the result is read back through every view
by pycdlib (Rock Ridge and Joliet), isoinfo -R and -J, and 7z.

    dataiso.py EDITISO TMPDIR"""
import io
import os
import subprocess
import sys
import tempfile

import pycdlib

from checks import FAILS, check

EDITISO, TMP = sys.argv[1], sys.argv[2]


def run(*args):
    return subprocess.run(args, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE).stdout


def pycdlib_get(image, path, view):
    """The file at path through pycdlib's Rock Ridge or Joliet view, or None."""
    iso = pycdlib.PyCdlib()
    iso.open(image)
    try:
        out = io.BytesIO()
        iso.get_file_from_iso_fp(out, **{view + "_path": path})
        return out.getvalue()
    except pycdlib.pycdlibexception.PyCdlibException:
        return None
    finally:
        iso.close()


# Each reader: name, function(image, path) -> bytes.
READERS = [
    ("pycdlib rr", lambda i, p: pycdlib_get(i, p, "rr")),
    ("pycdlib joliet", lambda i, p: pycdlib_get(i, p, "joliet")),
    ("isoinfo -R", lambda i, p: run("isoinfo", "-R", "-i", i, "-x", p)),
    ("isoinfo -J", lambda i, p: run("isoinfo", "-J", "-i", i, "-x", p)),
    ("7z", lambda i, p: run("7z", "e", "-so", i, p.lstrip("/"))),
]

# Each volume: its label, where its user data lies, the mastering command.
VOLUMES = [
    ("cidata", "/user-data", ["genisoimage", "-quiet", "-V", "cidata", "-J", "-R"]),
    ("cidata", "/user-data", ["xorriso", "-as", "mkisofs", "-quiet", "-V", "cidata", "-J", "-R"]),
    ("config-2", "/openstack/latest/user_data",
     ["xorriso", "-as", "mkisofs", "-quiet", "-V", "config-2", "-J", "-R"]),
    ("config-2", "/openstack/latest/user_data",
     ["genisoimage", "-quiet", "-V", "config-2", "-J", "-R"]),
]


def main():
    w = tempfile.mkdtemp(dir=TMP)
    new = b"#cloud-config\nhostname: edited\n"
    added = b"version: 2\nethernets: {}\n"
    for k, (label, user, master) in enumerate(VOLUMES):
        tree = os.path.join(w, "tree%d" % k)
        os.makedirs(tree + os.path.dirname(user))
        with open(tree + user, "wb") as f:
            f.write(b"#cloud-config\nhostname: source\n")
        with open(os.path.join(tree, os.path.dirname(user).lstrip("/"), "meta-data"), "wb") as f:
            f.write(b"instance-id: iid-local01\n")
        src, out = os.path.join(w, "src%d.iso" % k), os.path.join(w, "out%d.iso" % k)
        run(*master, "-o", src, tree)
        with open(os.path.join(w, "new"), "wb") as f:
            f.write(new)
        with open(os.path.join(w, "added"), "wb") as f:
            f.write(added)
        what = "%s by %s" % (label, master[0])
        info = subprocess.run([EDITISO, "info", src], stdout=subprocess.PIPE).stdout.decode()
        check("editable:      yes" in info and "El Torito" not in info, what + ": info says editable")
        r = subprocess.run([EDITISO, "write", src, "-o", out, "--replace", user + "=" + w + "/new",
                            "--mkdir", "/extra", "--add", "/extra/network-config=" + w + "/added"],
                           stderr=subprocess.PIPE)
        check(r.returncode == 0, what + ": written " + r.stderr.decode().strip())
        if r.returncode != 0:
            continue
        meta = os.path.join(os.path.dirname(user), "meta-data")
        for name, read in READERS:
            check(read(out, user) == new, "%s: %s reads the replaced %s" % (what, name, user))
            check(read(out, "/extra/network-config") == added,
                  "%s: %s reads the added /extra/network-config" % (what, name))
            check(read(out, meta) == read(src, meta) == b"instance-id: iid-local01\n",
                  "%s: %s reads %s unchanged" % (what, name, meta))
        vol = run("isoinfo", "-d", "-i", out).decode()
        check("Volume id: " + label in vol and "El Torito" not in vol,
              what + ": the volume keeps its label and gets no boot record")
    run("rm", "-rf", w)
    sys.exit(1 if FAILS else 0)


main()
