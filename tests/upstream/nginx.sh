#!/usr/bin/env bash
# A source read from nginx by range requests: write, info and ls from the
# URL give what they give from the file (over HTTP, through a redirect, over
# HTTPS with a CA made here and --cacert); both servers serve it (the HTTP
# server's /metrics counting cache hits and misses); a file replaced on
# nginx is never served mixed with the old one, and its images reopen with
# a new ETag.
#   nginx.sh EDITISO TMPDIR
set -uo pipefail
source "$(dirname "$0")/lib.sh"
need genisoimage nginx openssl curl cmp nbdkit nbdcopy python3
make_source $((6 * 1024 * 1024))
mkdir -p "$w/www"
cp "$w/src.iso" "$w/www/src.iso"
make_ca "$w/ca"
start_nginx "$w/www" "$w/ca"

echo 'install here' > "$w/ks.cfg"
edits=(--date 2026-01-01T00:00:00Z --file-date 2026-01-02T03:04:05Z --add /ks.cfg="$w/ks.cfg"
       --append-cmdline "inst.ks=cdrom:/ks.cfg")
"$editiso" write -q "$w/src.iso" -o "$w/want.iso" "${edits[@]}" || fail "editiso write from the file"

# --- the command line ----------------------------------------------------
# name URL [options]: write from the URL is write from the file.
while read -r name url opts; do
  # shellcheck disable=SC2086
  "$editiso" write -q "$url" -o "$w/$name.iso" "${edits[@]}" $opts 2> "$w/$name.err" \
    || fail "$name: editiso write $url: $(cat "$w/$name.err")"
  cmp "$w/$name.iso" "$w/want.iso" || fail "$name: the image written from $url differs"
  ok "$name: editiso write $url is byte for byte the write from the file"
done <<CASES
http ${nginx_url}src.iso
redirect ${nginx_url}moved/src.iso
https ${nginx_https}src.iso --cacert $w/ca/ca.pem
smallcache ${nginx_url}src.iso --cache-size 1M
CASES

"$editiso" info "$w/src.iso" | tail -n +2 > "$w/info.file"
"$editiso" info "${nginx_url}src.iso" > "$w/info.url" || fail "editiso info from the URL"
head -1 "$w/info.url" | grep -q "${nginx_url}src.iso ($(stat -c %s "$w/src.iso") bytes)" \
  || fail "info names another source or size: $(head -1 "$w/info.url")"
tail -n +2 "$w/info.url" | diff - "$w/info.file" || fail "info from the URL differs"
"$editiso" ls "$w/src.iso" /isolinux "${edits[@]}" > "$w/ls.file"
"$editiso" ls "${nginx_url}src.iso" /isolinux "${edits[@]}" | diff - "$w/ls.file" \
  || fail "ls from the URL differs"
ok "info and ls from the URL are those from the file"

# An https source whose CA is not trusted, and URLs that cannot be had, are
# refused with their reason, status 1, one line.
while read -r name url want; do
  "$editiso" write -q "$url" -o "$w/bad.iso" 2> "$w/bad.err"
  rc=$?
  [ $rc = 1 ] && [ "$(wc -l < "$w/bad.err")" = 1 ] && grep -qi "$want" "$w/bad.err" \
    || fail "$name: status $rc, want 1 and one line with '$want': $(cat "$w/bad.err")"
  [ -e "$w/bad.iso" ] && fail "$name: an output was left"
  ok "$name refused: $(cat "$w/bad.err")"
done <<CASES
untrusted ${nginx_https}src.iso certificate
missing ${nginx_url}nothing.iso 404
CASES

# --- the servers ---------------------------------------------------------
start_nbd "$w/nbd.log" "${nginx_url}src.iso" "${edits[@]}"
nbdcopy "$nbd_url" "$w/nbd.iso" && cmp "$w/nbd.iso" "$w/want.iso" || fail "serve nbd from the URL differs"
stop "$nbd_pid"
ok "serve nbd from the URL (the plugin's url=) matches editiso write"
# nbdkit forking into the background (no -f) with the plugin over the URL:
# the reader's readahead thread must be made after the fork.
port=$(free_port)
nbdkit -P "$w/nbdkit.pid" -i 127.0.0.1 -p "$port" -r "$(dirname "$editiso")/nbdkit-editiso-plugin.so" \
  url="${nginx_url}src.iso" date=2026-01-01T00:00:00Z file-date=2026-01-02T03:04:05Z \
  add=/ks.cfg="$w/ks.cfg" append-cmdline=inst.ks=cdrom:/ks.cfg || fail "nbdkit url=... did not start"
for ((i = 0; i < 50; ++i)); do [ -s "$w/nbdkit.pid" ] && break; sleep 0.1; done
pids+=("$(cat "$w/nbdkit.pid")")
timeout 30 nbdcopy "nbd://127.0.0.1:$port" "$w/bg.iso" && cmp "$w/bg.iso" "$w/want.iso" \
  || fail "nbdkit in the background over the URL: no image, or another one"
stop "$(cat "$w/nbdkit.pid")"
ok "nbdkit in the background with url= serves what editiso write writes"

start_http "$w/http.log" "${nginx_url}src.iso" "${edits[@]}" --cache-size 8M
curl -sf -o "$w/got.iso" "$http_url" && cmp "$w/got.iso" "$w/want.iso" || fail "serve http from the URL differs"
for i in 1 2 3; do curl -sf -o "$w/got$i.iso" "$http_url" & done
wait -n; wait -n; wait -n
for i in 1 2 3; do cmp "$w/got$i.iso" "$w/want.iso" || fail "concurrent GET $i differs"; done
curl -sf "${http_url}metrics" > "$w/metrics" || fail "no /metrics"
metric() { awk -v n="editiso_upstream_$1" '$1 == n { print $2 }' "$w/metrics"; }
hits=$(metric cache_hits_total) misses=$(metric cache_misses_total)
[ "${misses:-0}" -ge 1 ] && [ "${hits:-0}" -ge 6 ] \
  || fail "cache counters: hits ${hits:-none}, misses ${misses:-none}: $(cat "$w/metrics")"
ok "serve http from the URL matches editiso write; /metrics: $hits hits, $misses misses"
stop "$http_pid"

# A file replaced on nginx while its image is served: the range read from
# it before is the old image's, no later byte of the old ETag is served,
# and the next request has the new image under a new ETag.
cp "$w/src.iso" "$w/old.iso"
python3 - "$w/src.iso" "$w/tree/docs/payload.bin" "$w/new.iso" <<'PY'
import sys
b = bytearray(open(sys.argv[1], "rb").read())
at = b.find(open(sys.argv[2], "rb").read(4096))   # the payload's extent, not a structure
assert at > 0
for i in range(at + 2 * 2**20, at + 3 * 2**20):
    b[i] ^= 0x5a
open(sys.argv[3], "wb").write(b)
PY
"$editiso" write -q "$w/new.iso" -o "$w/want.new" "${edits[@]}" || fail "write of the new source"
cmp -s "$w/want.new" "$w/want.iso" && fail "the new source changes nothing"
start_http "$w/http2.log" "${nginx_url}src.iso" "${edits[@]}" --cache-size 1M
size=$(stat -c %s "$w/want.iso")
etag1=$(curl -sfI "$http_url" | tr -d '\r' | awk 'tolower($1) == "etag:" { print $2 }')
curl -sf -r 0-1048575 -o "$w/part1" "$http_url" && cmp -s "$w/part1" <(head -c 1048576 "$w/want.iso") \
  || fail "the first MiB before the replacement"
cp "$w/new.iso" "$w/www/src.iso.new" && touch -d '2026-06-01 12:00' "$w/www/src.iso.new"
mv "$w/www/src.iso.new" "$w/www/src.iso"
curl -s -r 1048576- -H "If-Range: $etag1" -o "$w/part2" "$http_url"
[ -e "$w/part2" ] || : > "$w/part2" # cut before its first byte
cmp -s "$w/part2" <(tail -c +1048577 "$w/want.new") && fail "the rest came from the new file under the old ETag"
cmp -s "$w/part2" <(tail -c +1048577 "$w/want.iso") && fail "the rest came from the old image after the replacement"
n=$(stat -c %s "$w/part2")
cmp -s "$w/part2" <(tail -c +1048577 "$w/want.iso" | head -c "$n") \
  || fail "the cut response holds bytes of another image"
head2=$(curl -sfI "$http_url" | tr -d '\r')
etag2=$(awk 'tolower($1) == "etag:" { print $2 }' <<< "$head2")
[ -n "$etag2" ] && [ "$etag2" != "$etag1" ] || fail "the ETag did not change: $etag1 $etag2"
curl -sf -o "$w/got.new" "$http_url" && cmp "$w/got.new" "$w/want.new" \
  || fail "the image after the replacement is not the new source's"
ok "a replaced upstream: the response cut after $n bytes of the old image, then ETag $etag1 -> $etag2 and the new image"
