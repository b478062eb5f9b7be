"""Lists an ISO 9660 tree as pycdlib reads it, one line per entry.

    ixlist.py IMAGE

Each line: path (by Rock Ridge names where the tree has them, else by
identifiers without ';1' and a final dot), then tab-separated the kind
(f, d or l), the ISO 9660 identifier, the data length (a file's, 0 for a
directory), the recording date (YYYY-MM-DDThh:mm:ss+hh:mm), the PX mode,
uid and gid in octal and decimal ('-' without PX) and a symbolic link's
target. Sorted. Exits 1 on any error.
"""
import sys

import pycdlib


def shown(ident):
    name = ident.split(b';')[0]
    if name.endswith(b'.'):
        name = name[:-1]
    return name.decode('latin-1')


def date(d):
    off = d.gmtoffset * 15
    sign = '-' if off < 0 else '+'
    off = abs(off)
    return '%04d-%02d-%02dT%02d:%02d:%02d%s%02d:%02d' % (
        1900 + d.years_since_1900, d.month, d.day_of_month, d.hour, d.minute, d.second,
        sign, off // 60, off % 60)


def walk(iso, rr, path, rec, out, depth=0):
    if depth > 64:
        raise RuntimeError('tree too deep at ' + path)
    kids = iso.list_children(rr_path=path) if rr else iso.list_children(iso_path=path)
    for k in kids:
        if k.is_dot() or k.is_dotdot():
            continue
        r = k.rock_ridge
        name = r.name().decode() if rr and r is not None else shown(k.file_identifier())
        full = path.rstrip('/') + '/' + (name if rr else k.file_identifier().decode('latin-1'))
        shownpath = path_shown(full, rr)
        isdir = k.is_dir() or (r is not None and r.child_link_record_exists())
        link = r is not None and r.is_symlink()
        kind = 'd' if isdir else 'l' if link else 'f'
        attrs = '-'
        if r is not None and r.dr_entries.px_record:
            px = r.dr_entries.px_record
            attrs = '%o %d %d' % (px.posix_file_mode, px.posix_user_id, px.posix_group_id)
        elif r is not None and r.ce_entries.px_record:
            px = r.ce_entries.px_record
            attrs = '%o %d %d' % (px.posix_file_mode, px.posix_user_id, px.posix_group_id)
        target = r.symlink_path().decode() if link else ''
        length = 0 if isdir else k.get_data_length()
        out.append('\t'.join([shownpath, kind, k.file_identifier().decode('latin-1'),
                              str(length), date(k.date), attrs, target]))
        if isdir:
            walk(iso, rr, full, k, out, depth + 1)


def path_shown(full, rr):
    if rr:
        return full
    return '/'.join(shown(p.encode('latin-1')) if p else '' for p in full.split('/'))


def main():
    iso = pycdlib.PyCdlib()
    iso.open(sys.argv[1])
    out = []
    walk(iso, iso.has_rock_ridge(), '/', None, out)
    iso.close()
    sys.stdout.write(''.join(l + '\n' for l in sorted(out)))


try:
    main()
except Exception as e:  # one line, for the test's message
    sys.stderr.write('ixlist.py: %s\n' % e)
    sys.exit(1)
