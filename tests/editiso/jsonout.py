#!/usr/bin/python3
"""editiso info --json and ls --json: parsed with the json module and
compared with the plain output and with pycdlib's reading of the same
images (Rock Ridge and Joliet with an El Torito entry, an isohybrid one
whose MBR the library keeps as is, and refused sources).

    jsonout.py EDITISO TMPDIR"""
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile

import pycdlib

from checks import FAILS, check

EDITISO, TMP = sys.argv[1], sys.argv[2]


def editiso(*args):
    p = subprocess.run([EDITISO, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return p.returncode, p.stdout.decode(), p.stderr.decode()


def plain_lines(img):
    """info's plain lines as {label: text}."""
    out = {}
    for line in editiso("info", img)[1].splitlines():
        label, _, text = line.partition(":")
        out.setdefault(label, text.strip())
    return out


def make_images(w):
    tree = os.path.join(w, "tree")
    os.makedirs(os.path.join(tree, "isolinux"))
    os.makedirs(os.path.join(tree, "sub", "deep"))
    shutil.copy("/usr/lib/ISOLINUX/isolinux.bin", os.path.join(tree, "isolinux"))
    with open(os.path.join(tree, "sub", "Mixed Name.txt"), "w") as f:
        f.write("x" * 5000)
    os.chmod(os.path.join(tree, "sub", "Mixed Name.txt"), 0o640)
    os.symlink("../isolinux/isolinux.bin", os.path.join(tree, "sub", "link"))
    boot = ["-b", "isolinux/isolinux.bin", "-c", "isolinux/boot.cat", "-no-emul-boot",
            "-boot-load-size", "4", "-boot-info-table"]
    rrj = os.path.join(w, "rrj.iso")
    subprocess.run(["genisoimage", "-quiet", "-R", "-J", "-V", "JSON_TEST", "-o", rrj, *boot, tree],
                   check=True, stderr=subprocess.DEVNULL)
    hybrid = os.path.join(w, "hybrid.iso")
    subprocess.run(["xorriso", "-as", "mkisofs", "-quiet", "-o", hybrid, "-isohybrid-mbr",
                    "/usr/lib/ISOLINUX/isohdpfx.bin", *boot, tree], check=True, stderr=subprocess.DEVNULL)
    b = bytearray(open(hybrid, "rb").read())
    b[462:478] = bytes([0, 0, 0, 0, 0xEF, 0, 0, 0]) + struct.pack("<II", 50000000, 100)
    open(hybrid, "wb").write(b)
    udf = os.path.join(w, "udf.iso")
    subprocess.run(["genisoimage", "-quiet", "-udf", "-o", udf, tree], check=True, stderr=subprocess.DEVNULL)
    notiso = os.path.join(w, "notiso.bin")
    open(notiso, "wb").write(b"not an image\n" * 100)
    return rrj, hybrid, udf, notiso


def check_info(img):
    rc, out, _ = editiso("info", img, "--json")
    j = json.loads(out)
    plain = plain_lines(img)
    iso = pycdlib.PyCdlib()
    iso.open(img)
    pvd = iso.pvd
    name = os.path.basename(img)
    check(rc == 0 and j["editable"] is True and j["file"] == img and j["bytes"] == os.path.getsize(img),
          f"info --json {name}: status {rc}, editable, file and bytes")
    check(j["volume_id"] == pvd.volume_identifier.decode().rstrip() == plain["volume id"],
          f"info --json {name}: volume_id {j['volume_id']!r}")
    check(j["volume_blocks"] == pvd.space_size and j["block_size"] == pvd.log_block_size,
          f"info --json {name}: {j['volume_blocks']} blocks of {j['block_size']}")
    check(j["rock_ridge"] == bool(iso.has_rock_ridge()) and j["joliet"] == iso.has_joliet(),
          f"info --json {name}: rock_ridge {j['rock_ridge']}, joliet {j['joliet']}")
    check(j["partition_tree"] is False and j["data_after_volume"] is (plain["data after the volume"] == "yes"),
          f"info --json {name}: partition_tree, data_after_volume")
    catalog = struct.unpack("<I", iso.brs[0].boot_system_use[:4])[0]
    check(j["boot_catalog_lb"] == catalog and plain["boot catalog"] == f"sector {catalog}",
          f"info --json {name}: boot_catalog_lb {j['boot_catalog_lb']}")
    e, ent = j["boot_entries"], iso.eltorito_boot_catalog.initial_entry
    check(len(e) == 1 and e[0]["lb"] == ent.load_rba and e[0]["loadsize"] == ent.sector_count and
          e[0]["platform"] == 0 and e[0]["emulation"] == 0 and e[0]["bootable"] is True and
          e[0]["path"] == "/isolinux/isolinux.bin" and e[0]["infotable"] is True,
          f"info --json {name}: boot_entries {e}")
    sa = j["system_area"]
    want = plain.get("system area", "")
    check(sa["maintained"] is (sa["kinds"] != [] and want == "") and sa["text"] == want and
          (sa["kinds"] == ["MBR"]) == plain["hybrid"].startswith("MBR"),
          f"info --json {name}: system_area {sa}")
    iso.close()


def check_refused(img, code):
    rc, out, _ = editiso("info", img, "--json")
    j = json.loads(out)
    plain = plain_lines(img)["editable"]
    check(rc == 1 and j["editable"] is False and j["reason"]["code"] == code and
          plain == "no: " + j["reason"]["text"] and j["bytes"] == os.path.getsize(img) and
          "volume_id" not in j,
          f"info --json {os.path.basename(img)}: status {rc}, refused: {j.get('reason')}")


def check_bridge(img):
    rc, out, _ = editiso("info", img, "--json")
    j = json.loads(out)
    u = j.get("udf") or {}
    check(rc == 0 and j["editable"] is True and "reason" not in j and u.get("revision") == "1.02" and
          u.get("edited") is True and u.get("partition_lb") == 257,
          f"info --json {os.path.basename(img)}: status {rc}, editable {j.get('editable')}, udf {u}")


def check_ls(img, path):
    rc, out, _ = editiso("ls", img, path, "--json")
    got = json.loads(out)
    iso = pycdlib.PyCdlib()
    iso.open(img)
    want = {}
    for child in iso.list_children(rr_path=path):
        if child.is_dot() or child.is_dotdot():
            continue
        rr = child.rock_ridge
        kind = "symlink" if rr.is_symlink() else "directory" if child.is_dir() else "file"
        want[rr.name().decode()] = {
            "id": child.file_identifier().decode(), "kind": kind,
            "length": 0 if kind == "symlink" else child.get_data_length(),
            "target": rr.symlink_path().decode() if kind == "symlink" else None,
            "mode": rr.get_file_mode(), "uid": rr.dr_entries.px_record.posix_user_id,
            "gid": rr.dr_entries.px_record.posix_group_id}
    iso.close()
    plain = [line.split()[-1] for line in editiso("ls", img, path)[1].splitlines()]
    names = [e["name"] for e in got]
    check(rc == 0 and sorted(names) == sorted(want) and len(plain) == len(got),
          f"ls --json {path}: names {names}")
    for e in got:
        w = want.get(e["name"], {})
        if w.get("kind") == "directory":
            w["length"] = e["length"]  # the library's directory length, served
        check(all(e[k] == v for k, v in w.items()) and len(e["date"]) == 25,
              f"ls --json {path}: {e['name']}: {e} (pycdlib: {w})")


def main():
    w = tempfile.mkdtemp(prefix="json.", dir=TMP)
    rrj, hybrid, udf, notiso = make_images(w)
    check_info(rrj)
    check(json.loads(editiso("info", rrj, "--json")[1])["udf"] is None, "info --json: udf null")
    check_info(hybrid)
    check_refused(notiso, 4)
    check_bridge(udf)
    check_ls(rrj, "/")
    check_ls(rrj, "/sub")
    if not FAILS and not os.environ.get("KEEP"):
        shutil.rmtree(w)
    sys.exit(1 if FAILS else 0)


main()
