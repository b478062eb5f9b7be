"""Lists a Rock Ridge tree as pycdlib reads it, by Rock Ridge paths.

    rrlist.py IMAGE [PATH...]

Without paths, every entry reachable from the root, one line each:
path, a tab, type and mode (octal), link count, size, symbolic link target and
the SHA-256 of a regular file's contents. With paths, the same line for
each path as get_record(rr_path=...) finds it. Exits 1 on any error.
"""
import hashlib
import io
import sys

import pycdlib


def line(iso, path, rec):
    rr = rec.rock_ridge
    mode = rr.get_file_mode()
    links = rr.dr_entries.px_record.posix_file_links if rr.dr_entries.px_record else \
        rr.ce_entries.px_record.posix_file_links
    target = rr.symlink_path().decode() if rr.is_symlink() else ''
    digest = ''
    if rec.is_file() and not rr.is_symlink() and not rr.child_link_record_exists():
        out = io.BytesIO()
        iso.get_file_from_iso_fp(out, rr_path=path)
        digest = hashlib.sha256(out.getvalue()).hexdigest()
    size = rec.get_data_length() if rec.is_file() else 0
    return '%s\t%o %d %d %s %s' % (path, mode, links, size, target, digest)


def walk(iso, path, out, depth=0):
    if depth > 64:
        raise RuntimeError('tree too deep at ' + path)
    for rec in iso.list_children(rr_path=path):
        if rec.is_dot() or rec.is_dotdot():
            continue
        if rec.rock_ridge is None:
            raise RuntimeError('no Rock Ridge entries under ' + path)
        name = rec.rock_ridge.name().decode()
        full = path.rstrip('/') + '/' + name
        out.append(line(iso, full, rec))
        if rec.is_dir() or rec.rock_ridge.child_link_record_exists():
            walk(iso, full, out, depth + 1)


def main():
    iso = pycdlib.PyCdlib()
    iso.open(sys.argv[1])
    out = []
    if len(sys.argv) > 2:
        for p in sys.argv[2:]:
            out.append(line(iso, p, iso.get_record(rr_path=p)))
    else:
        walk(iso, '/', out)
    iso.close()
    sys.stdout.write(''.join(l + '\n' for l in sorted(out)))


try:
    main()
except Exception as e:  # any failure of the reader is a failed check
    sys.stderr.write('rrlist: %s: %s\n' % (type(e).__name__, e))
    sys.exit(1)
