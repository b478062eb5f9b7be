#!/usr/bin/env bash
# Upstreams that fail: one that ignores Range (python's http.server) is
# refused with a message that says so; one killed mid-stream fails the
# write and cuts the served response (never zeros), and once it is back the
# same server serves the right image; one that stalls fails on the
# timeout, in bounded time.
#   faults.sh EDITISO TMPDIR
set -uo pipefail
source "$(dirname "$0")/lib.sh"
need genisoimage curl cmp python3
make_source $((6 * 1024 * 1024))
mkdir -p "$w/www"
cp "$w/src.iso" "$w/www/src.iso"
edits=(--date 2026-01-01T00:00:00Z --file-date 2026-01-02T03:04:05Z --mkdir /extra)
"$editiso" write -q "$w/src.iso" -o "$w/want.iso" "${edits[@]}" || fail "editiso write from the file"
size=$(stat -c %s "$w/want.iso")

# refused NAME WANT CMD...: CMD exits 1 with one line holding WANT.
refused() {
  local name=$1 want=$2; shift 2
  "$@" > /dev/null 2> "$w/$name.err"
  local rc=$?
  [ $rc = 1 ] && [ "$(wc -l < "$w/$name.err")" = 1 ] && grep -q "$want" "$w/$name.err" \
    || fail "$name: status $rc, want 1 and one line with '$want': $(cat "$w/$name.err")"
}

# --- Range ignored ---------------------------------------------------------
port=$(free_port)
start_py "$w/plain.log" "$port" -m http.server "$port" --bind 127.0.0.1 --directory "$w/www"
url=http://127.0.0.1:$port/src.iso
refused plain-write "ignores Range" "$editiso" write -q "$url" -o "$w/out.iso"
[ -e "$w/out.iso" ] && fail "a refused source left an output"
refused plain-serve "ignores Range" "$editiso" serve http "$url" --listen 127.0.0.1:0
ok "an upstream that ignores Range is refused: $(cat "$w/plain-write.err")"
stop "$py_pid"

# --- killed mid-stream -----------------------------------------------------
port=$(free_port)
url=http://127.0.0.1:$port/src.iso
faulty=$here/faulty.py
start_py "$w/die1.log" "$port" "$faulty" "$port" "$w/www" --die-after $((3 * 1024 * 1024))
refused killed-write "bytes .* to " "$editiso" write -q "$url" -o "$w/out.iso" "${edits[@]}" \
  --upstream-timeout 2
[ -e "$w/out.iso" ] && fail "a failed write left an output"
wait "$py_pid" 2>/dev/null
ok "a write from an upstream killed mid-stream fails: $(cat "$w/killed-write.err")"

start_py "$w/die2.log" "$port" "$faulty" "$port" "$w/www" --die-after $((3 * 1024 * 1024))
start_http "$w/http.log" "$url" "${edits[@]}" --cache-size 1M --upstream-timeout 2
curl -s --max-time 60 -o "$w/cut.iso" "$http_url"
rc=$?
got=$(stat -c %s "$w/cut.iso" 2>/dev/null || echo 0)
[ $rc != 0 ] && [ "$got" -lt "$size" ] || fail "the client got no error (curl $rc, $got of $size bytes)"
cmp -s "$w/cut.iso" <(head -c "$got" "$w/want.iso") || fail "the cut response holds wrong bytes"
wait "$py_pid" 2>/dev/null
start_py "$w/back.log" "$port" "$faulty" "$port" "$w/www"
curl -sf --max-time 60 -o "$w/back.iso" "$http_url" && cmp "$w/back.iso" "$w/want.iso" \
  || fail "the image once the upstream is back differs"
stop "$http_pid"
stop "$py_pid"
ok "serving from an upstream killed mid-stream: the client's response cut (curl $rc) after $got bytes, all right; then the whole image once it is back"

# --- stalled ---------------------------------------------------------------
port=$(free_port)
url=http://127.0.0.1:$port/src.iso
start_py "$w/slow.log" "$port" "$faulty" "$port" "$w/www" --stall 60
start=$SECONDS
refused stalled "too slow\|timed out\|Timeout" timeout 50 "$editiso" write -q "$url" -o "$w/out.iso" \
  "${edits[@]}" --upstream-timeout 1
took=$((SECONDS - start))
[ "$took" -le 20 ] || fail "a stalled upstream took $took s to fail"
stop "$py_pid"
ok "a stalled upstream fails on the timeout in $took s: $(cat "$w/stalled.err")"
