#!/usr/bin/env bash
# editiso serve http against nginx (sendfile on, as many workers as the
# server has threads) serving the source file, in one run on loopback:
# 1, 8 and 32 clients each fetching the whole image (curl), and 64 KiB
# random ranges (wrk with a Lua script), for one image and for 100
# machines of one source (a random machine per request; nginx serves the
# source under 100 names), the server with --sendfile. Each row is
# measured ROUNDS times (default 5), editiso and nginx in turn, and prints
# the medians and the median of the rounds' ratios, with their range (the
# machine may be shared: a ratio of two runs taken one after the other is
# what counts). Then the memory of 1 000 machines of one source open at
# once.
#   ROUNDS=5 bash bench/http.sh [SOURCE_MIB]
set -euo pipefail
. "$(dirname "$0")/lib.sh"
benchbuild build-bench editiso
benchwork
editiso=${EDITISO:-$build/tools/editiso/editiso} # EDITISO=another build to compare
mib=${1:-256}
threads=4
mkdir -p "$work/m" "$work/www"
payloadsource "$mib"
for i in $(seq 0 999); do
  echo "machine $i" > "$work/m/m$i.txt"
  echo "add /m$i.txt=m$i.txt" > "$work/m/m$i.edits"
done
mkdir "$work/m100"; cp "$work"/m/m[0-9].* "$work"/m/m[0-9][0-9].* "$work/m100/"
for i in $(seq 0 99); do ln -s "$work/src.iso" "$work/www/m$i.iso"; done
ln -s "$work/src.iso" "$work/www/src.iso"
size=$(stat -c %s "$work/src.iso")

nport=$(freeport)
nginx_conf "$nport" "$work/www" "$threads"
nginx -c "$work/nginx.conf" -p "$work" & ngx=$!
# nginx at its best for each workload: tcp_nopush on for whole images, off
# for 64 KiB ranges (with it on, nginx answers such a range four times
# slower: the last segment of each response waits for the cork's timer).
until nrport=$(freeport) && [ "$nrport" != "$nport" ]; do :; done
sed -e "s/tcp_nopush on/tcp_nopush off/" -e "s|$work/nginx.pid|$work/nginx-ranges.pid|" \
  -e "s/127.0.0.1:$nport/127.0.0.1:$nrport/" "$work/nginx.conf" > "$work/nginx-ranges.conf"
nginx -c "$work/nginx-ranges.conf" -p "$work" & ngxr=$!
"$editiso" serve http "$work/src.iso" --edits-dir "$work/m100" \
  --threads $threads --sendfile --listen 127.0.0.1:0 --access-log /dev/null > "$work/urls" 2> "$work/serve.err" &
srv=$!
trap 'kill $ngx $ngxr $srv 2>/dev/null; wait $ngx $ngxr $srv 2>/dev/null; rm -rf "$work"' EXIT
for ((i = 0; i < 100; ++i)); do [ -s "$work/urls" ] && curl -sf -o /dev/null "http://127.0.0.1:$nport/src.iso" &&
  curl -sf -o /dev/null "http://127.0.0.1:$nrport/src.iso" && break; sleep 0.1; done
base=$(head -1 "$work/urls")
curl -sf -o /dev/null "${base}src.iso"

cat > "$work/ranges.lua" <<'LUA'
local size, machines = tonumber(os.getenv("SIZE")), tonumber(os.getenv("MACHINES"))
math.randomseed(os.time())
request = function()
  local at = math.random(0, math.floor(size / 65536) - 1) * 65536
  local path = machines > 0 and ("/m" .. math.random(0, machines - 1) .. ".iso") or "/src.iso"
  return wrk.format("GET", path, {["Range"] = "bytes=" .. at .. "-" .. (at + 65535)})
end
LUA
# ranges HOST:PORT N MACHINES: requests/s of 64 KiB random ranges.
ranges() {
  SIZE=$size MACHINES=$3 wrk -t "$(( $2 < 4 ? $2 : 4 ))" -c "$2" -d 2s -s "$work/ranges.lua" "http://$1/" \
    | awk '/Requests\/sec/ {print int($2)}'
}
eport=${base#http://127.0.0.1:}; eport=${eport%/}
rounds=${ROUNDS:-5}
printf '%-44s %10s %10s %7s  %s\n' "workload (loopback, medians of $rounds rounds)" "editiso" "nginx" \
  "ratio" "ratio's range"
# row TITLE EDITISO-COMMAND NGINX-COMMAND: the two commands in turn, rounds
# times; the medians and the median ratio.
row() {
  local e n es=() ns=()
  for ((r = 0; r < rounds; ++r)); do
    e=$($2) n=$($3)
    es+=("$e") ns+=("$n")
  done
  python3 - "$1" "${es[*]}" "${ns[*]}" <<'PY'
import statistics, sys
title, es, ns = sys.argv[1], [float(x) for x in sys.argv[2].split()], [float(x) for x in sys.argv[3].split()]
rs = sorted(e / n for e, n in zip(es, ns))
print('%-44s %10d %10d %7.2f  %.2f-%.2f' % (title, statistics.median(es), statistics.median(ns),
                                            statistics.median(rs), rs[0], rs[-1]))
PY
}
# The workloads, one a line: the title, the editiso command and the nginx
# command, each with @n for the number of clients; each row at 1, 8 and 32.
workloads=(
  "whole image, one image, @n clients (MB/s)|whole ${base}src.iso @n|whole http://127.0.0.1:$nport/src.iso @n"
  "whole image, 100 machines, @n clients (MB/s)|whole ${base}m%d.iso @n|whole http://127.0.0.1:$nport/m%d.iso @n"
  "64 KiB ranges, one image, @n conns (req/s)|ranges 127.0.0.1:$eport @n 0|ranges 127.0.0.1:$nrport @n 0"
  "64 KiB ranges, 100 machines, @n conns (req/s)|ranges 127.0.0.1:$eport @n 100|ranges 127.0.0.1:$nrport @n 100"
)
for wl in "${workloads[@]}"; do
  IFS='|' read -r title ecmd ncmd <<< "$wl"
  for n in 1 8 32; do
    row "${title//@n/$n}" "${ecmd//@n/$n}" "${ncmd//@n/$n}"
  done
done
kill $srv; wait $srv 2>/dev/null || true
rm -f "$work/urls"

# 1 000 machines of one source open at once: the server's memory before
# any machine is opened and after each was asked for once.
"$editiso" serve http "$work/src.iso" --edits-dir "$work/m" \
  --listen 127.0.0.1:0 --access-log /dev/null > "$work/urls" 2> "$work/serve.err" &
srv=$!
for ((i = 0; i < 100; ++i)); do [ -s "$work/urls" ] && break; sleep 0.1; done
base=$(head -1 "$work/urls")
rss() { awk '/VmRSS/ {print $2}' "/proc/$srv/status"; }
before=$(rss)
for i in $(seq 0 999); do echo "url = \"${base}m$i.iso\""; echo "output = /dev/null"; echo "head"; done > "$work/heads"
curl -sf -K "$work/heads" > /dev/null
after=$(rss)
open=$(curl -sf "${base}metrics" | awk '/^editiso_open_images / {print $2}')
lib=$(curl -sf "${base}metrics" | awk '/^editiso_library_bytes / {print $2}')
echo "1 000 machines of one source ($open open): $(( (after - before) / 1024 )) MiB more resident," \
  "the library holding $(( lib >> 20 )) MiB in all"
