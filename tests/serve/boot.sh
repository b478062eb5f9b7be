#!/usr/bin/env bash
# Real boots over each transport, all at once: qemu boots the edited image
# from the NBD export (qemu's NBD client), whose edits replace isolinux.cfg,
# and two machines' images from one HTTP server with --edits-dir (qemu's
# curl driver), whose edits add /marker.cfg, which the source's isolinux.cfg
# includes. Each image's configuration says a marker of its own, and each
# console must show its image's marker. The HTTP boots run while a
# slow-head flood (48 connections from other addresses, each sending its
# head a byte at a time) holds more connections than the server has
# threads.
#   boot.sh EDITISO TMPDIR
set -uo pipefail
source "$(dirname "$0")/lib.sh"
need genisoimage nbdkit nbdinfo qemu-system-x86_64 python3 ss
make_source
tag=$RANDOM$RANDOM
mkdir "$w/machines"
for m in m1 m2; do
  echo "say EDITISO-SERVED-$m-$tag" > "$w/machines/$m.cfg"
  echo "add /marker.cfg=$m.cfg" > "$w/machines/$m.edits"
done

printf 'say EDITISO-SERVED-nbd-%s\nprompt 0\ntimeout 1\ndefault local\nlabel local\n  localboot 0x80\n' \
  "$tag" > "$w/nbd.cfg"
start_nbd "$w/nbd.log" "$w/src.iso" --replace /isolinux/isolinux.cfg="$w/nbd.cfg"
start_http "$w/http.log" "$w/src.iso" --edits-dir "$w/machines" --threads 2 ${BOOT_HTTP_ARGS:-}
port=${http_url#http://127.0.0.1:}; port=${port%%/*}
flood head "$port" 150
[ "$(flood_conns "$port")" -ge 40 ] || fail "the slow-head flood is not in place"
qemuboot=$(dirname "$0")/../boot/qemuboot.sh
declare -A boot
bash "$qemuboot" bios "drive:file=$nbd_url,format=raw,media=cdrom,readonly=on" - \
  "EDITISO-SERVED-nbd-$tag" "$w/nbd.console" 120 & boot[nbd]=$!
for m in m1 m2; do
  bash "$qemuboot" bios \
    "drive:file.driver=http,file.url=${http_url}$m.iso,format=raw,media=cdrom,readonly=on" - \
    "EDITISO-SERVED-$m-$tag" "$w/$m.console" 120 & boot[$m]=$!
done
for t in nbd m1 m2; do
  wait "${boot[$t]}"; rc=$?
  [ $rc = 77 ] && exit 77
  if [ $rc != 0 ]; then
    echo "--- console"; cat "$w/$t.console"; echo "--- qemu"; cat "$w/$t.console.qemu"
    fail "the image served as $t did not boot to its marker"
  fi
done
kill "$flood"
ok "qemu boots the image served over NBD: the console shows the replaced configuration's marker"
ok "qemu boots two machines' images from one HTTP server, each to its own marker, through a slow-head flood"
