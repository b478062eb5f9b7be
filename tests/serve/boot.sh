#!/usr/bin/env bash
# Real boots over each transport: qemu boots the edited image from the NBD
# export (qemu's NBD client) and over HTTP (qemu's curl driver), both at
# once; isolinux includes /marker.cfg, which only the edits add, and the
# serial console must show the marker it says.
#   boot.sh EDITISO TMPDIR
set -uo pipefail
source "$(dirname "$0")/lib.sh"
need genisoimage nbdkit nbdinfo qemu-system-x86_64
make_source
marker="EDITISO-SERVED-$RANDOM$RANDOM"
echo "say $marker" > "$w/marker.cfg"
edits=(--add /marker.cfg="$w/marker.cfg")

start_nbd "$w/nbd.log" "$w/src.iso" "${edits[@]}"
start_http "$w/http.log" "$w/src.iso" "${edits[@]}"
qemuboot=$(dirname "$0")/../boot/qemuboot.sh
bash "$qemuboot" bios "drive:file=$nbd_url,format=raw,media=cdrom,readonly=on" - "$marker" \
  "$w/nbd.console" 120 & nbd_boot=$!
bash "$qemuboot" bios \
  "drive:file.driver=http,file.url=${http_url}src.iso,format=raw,media=cdrom,readonly=on" - \
  "$marker" "$w/http.console" 120 & http_boot=$!
wait "$nbd_boot"; nbd_rc=$?
wait "$http_boot"; http_rc=$?
for t in nbd http; do
  rc=${t}_rc
  [ "${!rc}" = 77 ] && exit 77
  if [ "${!rc}" != 0 ]; then
    echo "--- console"; cat "$w/$t.console"; echo "--- qemu"; cat "$w/$t.console.qemu"
    fail "the image served over $t did not boot to the marker"
  fi
  ok "qemu boots the image served over $t: its console shows the added configuration's marker"
done
