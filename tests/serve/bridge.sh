#!/bin/bash
# A UDF bridge served to machines: each machine's image holds its edits in
# the UDF tree too (read back by pycdlib's UDF reader), byte for byte what
# editiso write makes of the same edits, and the source is served as it is.
#   bridge.sh EDITISO TMPDIR
set -euo pipefail
source "$(dirname "$0")/lib.sh"
need genisoimage curl python3

mkdir -p "$w/tree/sources"
echo "read me" > "$w/tree/readme.txt"
head -c 100000 /dev/urandom > "$w/tree/sources/boot.wim"
genisoimage -quiet -R -J -udf -V BRIDGE -o "$w/src.iso" "$w/tree"
echo '<unattend marker="pc1"/>' > "$w/answer.xml"
mkdir "$w/machines"
echo "add /autounattend.xml=$w/answer.xml" > "$w/machines/pc1.edits"
start_http "$w/http.log" "$w/src.iso" --edits-dir "$w/machines" --files-root "$w"
base=${http_url%/}
curl -sf -o "$w/pc1.iso" "$base/pc1.iso" || { cat "$w/http.log.err"; fail "pc1.iso of a UDF bridge is not served"; }
curl -sf -o "$w/src-got.iso" "$base/src.iso" || fail "the bridge itself is not served"
cmp -s "$w/src-got.iso" "$w/src.iso" || fail "the bridge is not served as it is"
/usr/bin/python3 - "$w/pc1.iso" <<'PY' || fail "pc1.iso's UDF tree does not hold /autounattend.xml"
import io, sys, pycdlib
iso = pycdlib.PyCdlib()
iso.open(sys.argv[1])
out = io.BytesIO()
iso.get_file_from_iso_fp(out, udf_path="/autounattend.xml")
assert b'marker="pc1"' in out.getvalue(), out.getvalue()
out = io.BytesIO()
iso.get_file_from_iso_fp(out, udf_path="/sources/boot.wim")
assert len(out.getvalue()) == 100000
PY
ok "a machine of a UDF bridge carries its addition in the UDF tree"
"$editiso" write "$w/src.iso" -o "$w/want.iso" --edits "$w/machines/pc1.edits" \
  || fail "write"
cmp -s "$w/pc1.iso" "$w/want.iso" || fail "pc1.iso differs from editiso write of its edits"
ok "a machine of a UDF bridge is editiso write's image of its edits (dated, as write dates it, by its edits file)"
