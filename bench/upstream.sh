#!/usr/bin/env bash
# The cost of reading the source from an upstream URL: nginx (sendfile on)
# serves a source of MiB (default 256) on loopback, and in the same run curl
# fetches it from nginx directly (the baseline), `editiso write` writes the
# edited image from the URL (and from the file), and curl and nbdcopy read
# it whole from `editiso serve http` and `serve nbd` over the URL, each with
# a cache smaller than the image (so every run streams from nginx), and from
# both servers over the file. Prints
# each rate as a ratio to the baseline's (>= 0.8 is the goal), and the
# server's cache hits and misses.
#   bash bench/upstream.sh [MiB]
set -euo pipefail
. "$(dirname "$0")/lib.sh"
benchbuild build-bench editiso nbdkit-editiso-plugin
editiso=$PWD/$build/tools/editiso/editiso
benchwork
set +u
source tests/upstream/lib.sh "$editiso" "$work" # nginx, servers, cleanup by pid
set -u
mkdir -p "$w/tree/boot" "$w/tree/data" "$w/www"
head -c 4096 /dev/urandom > "$w/tree/boot/boot.img"
head -c "${1:-256}M" /dev/urandom > "$w/tree/data/big.bin"
genisoimage -quiet -o "$w/www/src.iso" -b boot/boot.img -no-emul-boot "$w/tree"
echo "# kickstart" > "$w/ks.cfg"
start_nginx "$w/www"
src=${nginx_url}src.iso
edits=(--date 2026-01-01T00:00:00Z --file-date 2026-01-01T00:00:00Z --add /ks.cfg="$w/ks.cfg")
cache=(--cache-size 32M)

"$editiso" write -q "$w/www/src.iso" -o "$w/want.iso" "${edits[@]}"
"$editiso" write -q "$src" -o "$w/got.iso" "${edits[@]}" "${cache[@]}"
cmp "$w/got.iso" "$w/want.iso"
start_http "$w/http.log" "$src" "${edits[@]}" "${cache[@]}"
start_nbd "$w/nbd.log" "$src" "${edits[@]}" "${cache[@]}"
http_src=$http_url
start_http "$w/http-file.log" "$w/www/src.iso" "${edits[@]}"
http_file=$http_url http_url=$http_src
nbd_src=$nbd_url
start_nbd "$w/nbd-file.log" "$w/www/src.iso" "${edits[@]}"
nbd_file=$nbd_url

size=$(stat -c %s "$w/www/src.iso")
base=$(best curl -sf -o /dev/null "$src")
report() { printf '%-44s %8.3f s  %5.2f x the rate of curl from nginx\n' "$1" "$2" "$(calc "$base / $2")"; }
printf 'source %d MiB on nginx (sendfile); curl from nginx %.3f s (%.0f MiB/s)\n' \
  $((size >> 20)) "$base" "$(calc "$size / 1048576 / $base")"
report "editiso write from the URL" "$(best "$editiso" write -q "$src" -o /dev/null "${edits[@]}" "${cache[@]}")"
report "editiso write from the file" "$(best "$editiso" write -q "$w/www/src.iso" -o /dev/null "${edits[@]}")"
report "curl from serve http over the URL" "$(best curl -sf -o /dev/null "$http_url")"
report "curl from serve http over the file" "$(best curl -sf -o /dev/null "$http_file")"
report "nbdcopy from serve nbd over the URL" "$(best nbdcopy "$nbd_src" null:)"
report "nbdcopy from serve nbd over the file" "$(best nbdcopy "$nbd_file" null:)"
curl -sf "${http_url}metrics" | awk '$1 ~ /^editiso_upstream_/ { printf "serve http: %s %s\n", $1, $2 }'
