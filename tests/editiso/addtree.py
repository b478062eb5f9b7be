#!/usr/bin/python3
"""editiso --add-tree keeps what the local tree holds, read back by pycdlib,
isoinfo -R and -J, xorriso -lsl, bsdtar and 7z: file and directory modes,
owners and modification times (Rock Ridge PX and TF, the record date),
symbolic links as SL (relative, absolute, dangling, a loop, one back up
the tree, one whose target goes on in a continuation area), none of them
followed; --owner, --file-mode, --dir-mode and --file-date over them; and
the refusals (a FIFO, a socket, a device, a loop of links given as the
tree, links in a tree without Rock Ridge, bad settings), each one line,
status 1 and nothing written.

    addtree.py EDITISO TMPDIR
"""
import os
import shutil
import socket
import subprocess
import sys
import tempfile

import pycdlib

from checks import FAILS, check

EDITISO, TMP = sys.argv[1], sys.argv[2]
WORK = tempfile.mkdtemp(prefix="addtree.", dir=TMP)
T = os.path.join(WORK, "tree")
LONG = "../" + "L" * 320 + "/x"   # SL entries past one, in a continuation area
MTIME = 1589699289                # 2020-05-17T07:08:09Z


def run(*args):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def out(*args):
    return run(*args).stdout.decode("utf-8", "replace")


def maketree():
    os.makedirs(T + "/sub/deep")
    for path, mode in [("/a.txt", 0o640), ("/run.sh", 0o755), ("/sub/b.cfg", 0o600)]:
        with open(T + path, "w") as h:
            h.write(path + "\n")
        os.chmod(T + path, mode)
    os.chmod(T + "/sub", 0o750)
    links = {"/rel": "a.txt", "/abs": "/usr/bin", "/dangling": "no/such/file",
             "/sub/up": "..", "/sub/loop1": "loop2", "/sub/loop2": "loop1", "/sub/long": LONG}
    for path, target in links.items():
        os.symlink(target, T + path)
    if os.geteuid() == 0:
        os.chown(T + "/sub/b.cfg", 1234, 5678)
    for at, ds, fs in os.walk(T):
        for n in ds + fs:
            os.utime(os.path.join(at, n), (MTIME, MTIME), follow_symlinks=False)
    return links


def local(path):
    """(mode, uid, gid) of the local entry, links not followed."""
    st = os.lstat(T + path)
    return st.st_mode, st.st_uid, st.st_gid


def listed(image):
    """Rock Ridge path -> (PX mode, uid, gid, record date (y, m, d, h, min, s), SL target) by pycdlib."""
    iso = pycdlib.PyCdlib()
    iso.open(image)
    seen = {}

    def walk(path):
        for rec in iso.list_children(rr_path=path):
            if rec.is_dot() or rec.is_dotdot():
                continue
            rr = rec.rock_ridge
            full = path.rstrip("/") + "/" + rr.name().decode()
            px = rr.dr_entries.px_record
            d = rec.date
            seen[full] = (px.posix_file_mode, px.posix_user_id, px.posix_group_id,
                          (1900 + d.years_since_1900, d.month, d.day_of_month, d.hour, d.minute, d.second),
                          rr.symlink_path().decode() if rr.is_symlink() else None)
            if rec.is_dir():
                walk(full)

    walk("/t")
    iso.close()
    return seen


def write(src, *edits):
    image = os.path.join(WORK, "out.iso")
    if os.path.exists(image):
        os.remove(image)
    r = run(EDITISO, "write", src, "-o", image, *edits)
    return r, image


try:
    links = maketree()
    base = os.path.join(WORK, "base")
    os.makedirs(base + "/isolinux")
    with open(base + "/isolinux/readme.txt", "w") as h:
        h.write("base\n")
    srcs = {}
    for name, flags in [("rrj", ["-R", "-J"]), ("rr", ["-R"]), ("plain", [])]:
        srcs[name] = os.path.join(WORK, name + ".iso")
        subprocess.run(["genisoimage", "-quiet"] + flags + ["-o", srcs[name], base], check=True)

    # Kept as the tree holds it, and with the settings over it: a table of
    # (edits, what each entry must record: mode bits of files, of
    # directories, owner (None: the local one), date).
    local_date = (2020, 5, 17, 7, 8, 9)
    cases = [
        ([], None, None, None, local_date),
        (["--owner", "0:0", "--file-mode", "0444", "--dir-mode", "0555"], 0o444, 0o555, (0, 0), local_date),
        (["--file-mode", "4711", "--file-date", "2026-12-22T10:00:00Z", "--owner", "7:8"], 0o4711, None, (7, 8),
         (2026, 12, 22, 10, 0, 0)),
    ]
    for edits, fmode, dmode, owner, date in cases:
        r, image = write(srcs["rrj"], "--add-tree", "/t=" + T, *edits)
        check(r.returncode == 0, "editiso write --add-tree %s: status %d %s" % (edits, r.returncode, r.stderr[:200]))
        if r.returncode != 0:
            continue
        seen = listed(image)
        for path in ["/a.txt", "/run.sh", "/sub", "/sub/b.cfg", "/sub/deep"] + list(links):
            mode, uid, gid = local(path)
            isdir, islink = os.path.isdir(T + path) and not os.path.islink(T + path), path in links
            over = dmode if isdir else None if islink else fmode
            want = ((mode & ~0o7777) | over if over is not None else mode,
                    owner[0] if owner else uid, owner[1] if owner else gid, date,
                    links.get(path))
            got = seen.get("/t" + path)
            check(got == want, "pycdlib, %s: /t%s records %s (%s)" % (edits, path, want, got))
    # The settings hold for --add and --mkdir too (and the directories made
    # on the way); without them those get the defaults.
    for edits, fpx, dpx in [([], (0o100444, 0, 0), (0o40555, 0, 0)),
                            (["--owner", "5:6", "--file-mode", "0600", "--dir-mode", "0700"],
                             (0o100600, 5, 6), (0o40700, 5, 6))]:
        r, image = write(srcs["rrj"], "--add", "/t/m/n/one.txt=" + T + "/a.txt", "--mkdir", "/t/k", *edits)
        seen = listed(image) if r.returncode == 0 else {}
        got = [seen.get(p, (None,) * 3)[:3] for p in ["/t/m/n/one.txt", "/t/m", "/t/m/n", "/t/k"]]
        check(got == [fpx, dpx, dpx, dpx], "--add and --mkdir %s: PX %s (%s)" % (edits, [fpx, dpx], got))
    # The same image by the other readers: isoinfo -R and xorriso show each
    # link and its target, bsdtar and 7z the ones whose SL fits the record
    # (neither reads SL entries that go on in a continuation area of a
    # directory that was not in the source); Joliet has no links.
    r, image = write(srcs["rrj"], "--add-tree", "/t=" + T)
    rl = out("isoinfo", "-R", "-l", "-i", image)
    jl = out("isoinfo", "-J", "-l", "-i", image)
    xl = out("xorriso", "-indev", image, "-lsl", "/t", "/t/sub")
    bl = out("bsdtar", "-tvf", image)
    for path, target in links.items():
        name = path.rsplit("/", 1)[1]
        check(" %s -> %s\n" % (name, target) in rl, "isoinfo -R: %s -> %s" % (path, target[:20]))
        check("'%s' -> '%s'" % (name, target) in xl, "xorriso -lsl: %s -> %s" % (path, target[:20]))
        check(" %s\n" % name not in jl, "isoinfo -J: no Joliet record of the link %s" % path)
        if target != LONG:
            check("t%s -> %s\n" % (path, target) in bl, "bsdtar: t%s -> %s" % (path, target))
    check("-rw-r-----" in rl and "drwxr-x---" in rl, "isoinfo -R: the local modes")
    r7, image7 = write(srcs["rr"], "--add-tree", "/t=" + T)
    sl = out("7z", "l", "-slt", image7)
    for path, target in links.items():
        # (7z shows a lone PARENT component as "../", as for genisoimage's.)
        shown = target + "/" if target == ".." else target
        if target != LONG:
            check("Path = t%s\n" % path in sl and "Symbolic Link = %s\n" % shown in sl,
                  "7z: t%s is a link to %s" % (path, shown))

    # Refusals: one line, status 1, nothing written.
    odd = os.path.join(WORK, "odd")
    refusals = []
    for kind, make in [("a FIFO", lambda p: os.mkfifo(p)),
                       ("a socket", lambda p: socket.socket(socket.AF_UNIX).bind(p)),
                       ("a character device", lambda p: os.mknod(p, 0o600 | 0o020000, os.makedev(1, 3)))]:
        d = os.path.join(odd, kind.split()[-1])
        os.makedirs(d)
        open(d + "/a.txt", "w").close()
        try:
            make(d + "/z")
        except PermissionError:
            continue  # devices need root
        refusals.append((["--add-tree", "/t=" + d], "%s/z: %s, which editiso does not add" % (d, kind)))
    loop = os.path.join(WORK, "loop")
    os.symlink("loop", loop)
    refusals += [
        (["--add-tree", "/t=" + loop], loop + ": a loop of symbolic links"),
        (["--add", "/x=" + loop], loop),
        (["--add-tree", "/t=" + T + "/a.txt"], T + "/a.txt: not a directory"),
        (["--add-tree", "/t=" + T, "--owner", "root"], "--owner root: not an owner UID:GID"),
        (["--add-tree", "/t=" + T, "--file-mode", "0888"], "--file-mode 0888: not a mode of permission bits"),
        (["--add-tree", "/t=" + T, "--dir-mode", "17777"], "--dir-mode 17777: not a mode of permission bits"),
        (["--raw-names", "--add-tree", "/T=" + T], T + "/abs: a symbolic link, which --raw-names does not add"),
    ]
    for edits, line in refusals:
        r, image = write(srcs["rrj"], *edits)
        err = r.stderr.decode()
        check(r.returncode == 1 and line in err and err.count("\n") == 1 and err.startswith("editiso: ")
              and not os.path.exists(image),
              "editiso write %s: status %d, one line: %s" % (" ".join(edits)[-60:], r.returncode, err.strip()))
    r, image = write(srcs["plain"], "--add-tree", "/t=" + T)
    err = r.stderr.decode()
    check(r.returncode == 1 and "a symbolic link, which needs Rock Ridge, and the image has none" in err
          and err.count("\n") == 1 and not os.path.exists(image),
          "a tree with links into an image without Rock Ridge: status %d, %s" % (r.returncode, err.strip()))
finally:
    shutil.rmtree(WORK, ignore_errors=True)
sys.exit(1 if FAILS else 0)
