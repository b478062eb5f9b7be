#!/usr/bin/env bash
# The cost of reading the source from an upstream URL: nginx (sendfile on)
# serves a source of MiB (default 256) on loopback, and in the same run curl
# fetches it from nginx directly (the baseline), `editiso write` writes the
# edited image from the URL (and from the file), and curl and nbdcopy read
# it whole from `editiso serve http` and `serve nbd` over the URL, each with
# a cache smaller than the image (so every run streams from nginx), and from
# both servers over the file. Prints
# each rate as a ratio to the baseline's (>= 0.8 is the goal; the median of
# ROUNDS rounds, default 7, each timing the baseline and every reader in
# turn), and the server's cache hits and misses.
#   ROUNDS=7 bash bench/upstream.sh [MiB]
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
# Each round times curl from nginx (the baseline) and then each reader, in
# turn; each reader's ratio is the median over the rounds of its rate to
# the baseline of its own round (the machine may be shared: figures taken
# one after the other are what compare).
rounds=${ROUNDS:-7}
names=("editiso write from the URL" "editiso write from the file"
       "curl from serve http over the URL" "curl from serve http over the file"
       "nbdcopy from serve nbd over the URL" "nbdcopy from serve nbd over the file")
runs=("$editiso write -q $src -o /dev/null ${edits[*]} ${cache[*]}"
      "$editiso write -q $w/www/src.iso -o /dev/null ${edits[*]}"
      "curl -sf -o /dev/null $http_url" "curl -sf -o /dev/null $http_file"
      "nbdcopy $nbd_src null:" "nbdcopy $nbd_file null:")
: > "$w/times"
for ((r = 0; r < rounds; ++r)); do
  line=$(seconds curl -sf -o /dev/null "$src")
  for c in "${runs[@]}"; do line+=" $(seconds $c)"; done
  echo "$line" >> "$w/times"
done
python3 - "$size" "$w/times" "${names[@]}" <<'PY'
import statistics, sys
size, rows, names = int(sys.argv[1]), [list(map(float, l.split())) for l in open(sys.argv[2])], sys.argv[3:]
base = statistics.median(r[0] for r in rows)
print("source %d MiB on nginx (sendfile); curl from nginx %.3f s (%.0f MiB/s), median of %d rounds"
      % (size >> 20, base, size / 1048576 / base, len(rows)))
for i, name in enumerate(names, 1):
    ratios = sorted(r[0] / r[i] for r in rows)
    print("%-44s %8.3f s  %5.2f x the rate of curl from nginx (rounds %.2f-%.2f)"
          % (name, statistics.median(r[i] for r in rows), statistics.median(ratios), ratios[0], ratios[-1]))
PY
curl -sf "${http_url}metrics" | awk '$1 ~ /^editiso_upstream_/ { printf "serve http: %s %s\n", $1, $2 }'
