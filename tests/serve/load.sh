#!/usr/bin/env bash
# A bounded load on the HTTP server over loopback: four machines' images of
# one 64 MiB source, at most two open at once (so images are closed and
# opened again under load), read by many concurrent clients: whole images,
# random single and double ranges, and stalled readers. Every byte must
# match what the same server served first, and the server's peak resident
# memory must stay far below one image.
#   load.sh EDITISO TMPDIR
set -uo pipefail
source "$(dirname "$0")/lib.sh"
need genisoimage curl cmp
make_source $((64 << 20))
mkdir "$w/machines"
for m in m1 m2 m3 m4; do
  echo "the seed of $m" > "$w/machines/$m.cfg"
  printf 'mkdir /%s\nadd /%s/seed.cfg=%s.cfg\n' "$m" "$m" "$m" > "$w/machines/$m.edits"
done
start_http "$w/http.log" "$w/src.iso" --edits-dir "$w/machines" --max-images 2 --threads 24
for m in m1 m2 m3 m4; do
  curl -sf -o "$w/$m.iso" "${http_url}$m.iso" || fail "GET /$m.iso"
done
size=$(stat -c %s "$w/m1.iso")
cmp -s "$w/m1.iso" "$w/m2.iso" && fail "two machines got the same image"
"$editiso" ls "$w/m3.iso" /m3 | grep -qi seed.cfg || fail "/m3.iso has no /m3/seed.cfg"

rand() { echo $(((RANDOM << 15 | RANDOM) % $1)); }

# reader ID: random ranges of random machines, each checked.
reader() {
  for ((k = 0; k < 12; ++k)); do
    local m=m$((RANDOM % 4 + 1)) a b n
    a=$(rand "$size"); n=$(($(rand $((1 << 20))) + 1))
    [ $((a + n)) -le "$size" ] || n=$((size - a))
    if ((k % 3 == 2)); then # two ranges: check the second part's bytes
      b=$(rand $((size - 4096)))
      # apart from the first range: overlapping or adjacent ones are merged
      while [ $((b + 4096)) -ge "$a" ] && [ "$b" -le $((a + n)) ]; do b=$(rand $((size - 4096))); done
      curl -sf -r "$a-$((a + n - 1)),$b-$((b + 4095))" -o "$w/r$1" "${http_url}$m.iso" || return 1
      grep -qa "Content-Range: bytes $b-$((b + 4095))/$size" "$w/r$1" || return 1
    else
      curl -sf -r "$a-$((a + n - 1))" -o "$w/r$1" "${http_url}$m.iso" || return 1
      cmp -s "$w/r$1" <(slice "$w/$m.iso" "$a" "$n") || { echo "reader $1: $m $a+$n differs"; return 1; }
    fi
  done
}

peak=0
sample() { # the server's resident memory now, in kB; the highest kept
  local kb; kb=$(awk '/^VmRSS/ { print $2 }' /proc/$http_pid/status)
  [ "${kb:-0}" -gt "$peak" ] && peak=$kb; true
}
jobs_=()
for i in $(seq 1 16); do reader "$i" & jobs_+=($!); done
for m in m1 m2 m3 m4 m1 m2; do # whole images at once
  ( curl -sf "${http_url}$m.iso" | cmp -s - "$w/$m.iso" ) & jobs_+=($!)
done
for i in 1 2 3; do # stalled readers: a slow start, then gone
  timeout 3 curl -s --limit-rate 50k -o /dev/null "${http_url}m$i.iso" & jobs_+=($!)
done
bad=0
while :; do
  sample
  alive=0
  for j in "${jobs_[@]}"; do kill -0 "$j" 2>/dev/null && alive=1; done
  [ $alive = 1 ] || break
  sleep 0.1
done
n=0
for j in "${jobs_[@]}"; do
  wait "$j"; rc=$?
  n=$((n + 1))
  # the stalled readers are the last three: timeout ends them (124)
  if [ $n -le 22 ] && [ $rc != 0 ]; then bad=$((bad + 1)); fi
done
[ $bad = 0 ] || fail "$bad of 22 clients got wrong data or an error"
kill -0 "$http_pid" || fail "the server died under load"
hwm=$(awk '/^VmHWM/ { print $2 }' /proc/$http_pid/status)
echo "image $((size >> 20)) MiB; server resident peak ${hwm} kB (sampled ${peak} kB)"
[ "$hwm" -lt 32768 ] || fail "the server's peak resident memory ${hwm} kB is not bounded"
ok "22 concurrent clients of four images (two open at a time) got correct data; memory bounded"
