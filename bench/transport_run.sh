#!/usr/bin/env bash
# The cost of serving an edited image over the two transports, against
# reading the source file in the same run: a 256 MiB source with a file
# added, read whole by nbdcopy from `editiso serve nbd` and by curl from
# `editiso serve http` (one client, then four at once), each time divided by
# the time of reading the source with cat. Loopback only; the servers are
# killed by their own process ids.
#   bash bench/transport_run.sh [MiB]
set -euo pipefail
. "$(dirname "$0")/lib.sh"
benchbuild build editiso nbdkit-editiso-plugin
editiso=$build/tools/editiso/editiso
work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; rm -rf "$work"' EXIT
mkdir -p "$work/tree/boot" "$work/tree/data"
head -c 4096 /dev/urandom > "$work/tree/boot/boot.img"
head -c "${1:-256}M" /dev/urandom > "$work/tree/data/big.bin"
genisoimage -quiet -o "$work/src.iso" -b boot/boot.img -no-emul-boot "$work/tree"
echo "# kickstart" > "$work/ks.cfg"

parallel() { local j=(); for _ in 1 2 3 4; do "$@" >/dev/null & j+=($!); done; wait "${j[@]}"; }

"$editiso" serve http "$work/src.iso" --add /ks.cfg="$work/ks.cfg" --listen 127.0.0.1:0 > "$work/urls" &
pids+=($!)
port=$((20000 + RANDOM % 40000))
"$editiso" serve nbd "$work/src.iso" --add /ks.cfg="$work/ks.cfg" --listen 127.0.0.1:$port > /dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -s "$work/urls" ] && nbdinfo --size nbd://127.0.0.1:$port >/dev/null 2>&1 && break; sleep 0.1; done
url=$(head -1 "$work/urls")

base=$(best cat "$work/src.iso")
size=$(stat -c %s "$work/src.iso")
report() { printf '%-34s %8.3f s  %6.2f x cat\n' "$1" "$2" "$(calc "$2 / $base")"; }
printf 'source %d MiB; cat of the source %.3f s\n' $((size >> 20)) "$base"
report "nbdcopy of the NBD export" "$(best nbdcopy nbd://127.0.0.1:$port -)"
report "curl of the HTTP export" "$(best curl -sf -o - "$url")"
base4=$(best parallel cat "$work/src.iso")
report4() { printf '%-34s %8.3f s  %6.2f x 4 cats\n' "$1" "$2" "$(calc "$2 / $base4")"; }
report4 "4 nbdcopy at once" "$(best parallel nbdcopy nbd://127.0.0.1:$port -)"
report4 "4 curl at once" "$(best parallel curl -sf -o - "$url")"
