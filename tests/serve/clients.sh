#!/usr/bin/env bash
# The NBD and HTTP exports read by real clients (nbdinfo, nbdcopy, curl)
# are byte for byte what editiso write writes with the same edits; HTTP's
# HEAD, ranges (one, several, past the end), validators and refusals.
#   clients.sh EDITISO TMPDIR
set -uo pipefail
source "$(dirname "$0")/lib.sh"
need genisoimage nbdkit nbdinfo nbdcopy nbdsh curl cmp
make_source

echo 'say EDITISO-MARKER' > "$w/marker.cfg"
echo 'install here' > "$w/ks.cfg"
dates=(--date 2026-01-01T00:00:00Z --file-date 2026-01-02T03:04:05Z)
edits=("${dates[@]}" --add /marker.cfg="$w/marker.cfg" --mkdir /extra --add /extra/ks.cfg="$w/ks.cfg"
       --replace /isolinux/isolinux.cfg="$w/marker.cfg" --rm "/docs/Mixed-Case Name.txt"
       --append-cmdline "inst.ks=cdrom:/extra/ks.cfg")
"$editiso" write "$w/src.iso" -o "$w/want.iso" "${edits[@]}" || fail "editiso write"
size=$(stat -c %s "$w/want.iso")
cmp -s "$w/want.iso" "$w/src.iso" && fail "the edits changed nothing"
grep -aq 'append initrd=/install/initrd.gz inst.ks=cdrom:/extra/ks.cfg --- quiet' "$w/want.iso" \
  || fail "the kernel line does not carry the argument"

# slice FILE FIRST COUNT: COUNT bytes of FILE from FIRST.

# --- NBD ---------------------------------------------------------------
start_nbd "$w/nbd.log" "$w/src.iso" "${edits[@]}"
[ "$(nbdinfo --size "$nbd_url")" = "$size" ] || fail "nbdinfo size $(nbdinfo --size "$nbd_url"), want $size"
nbdinfo "$nbd_url" | grep -q 'is_read_only: true' || fail "the NBD export is writable"
nbdcopy "$nbd_url" "$w/nbd.iso" && cmp "$w/nbd.iso" "$w/want.iso" || fail "nbdcopy differs from editiso write"
ok "NBD: nbdinfo and nbdcopy match editiso write ($size bytes)"
# Several connections at once (nbdcopy's own, and more copies).
for i in 1 2 3; do nbdcopy --connections=4 "$nbd_url" "$w/nbd$i.iso" & done
wait -n; wait -n; wait -n
for i in 1 2 3; do cmp -s "$w/nbd$i.iso" "$w/want.iso" || fail "concurrent nbdcopy $i differs"; done
ok "NBD: concurrent copies match"
# Requests a client library would not send (strict mode off): reads past
# the end and a write get their NBD errors, and the connection goes on.
PATH=/usr/bin:$PATH nbdsh -c "
h.set_strict_mode(0)
h.connect_uri('$nbd_url')
size = h.get_size()
want = open('$w/want.iso', 'rb').read()
for off, n in [(size - 1, 2), (size, 1), (2**62, 512)]:
    try:
        h.pread(n, off)
        raise SystemExit('a read of %d bytes at %d succeeded' % (n, off))
    except nbd.Error as e:
        assert e.errno == 'EINVAL', e
try:
    h.pwrite(b'x' * 2048, 0)
    raise SystemExit('a write succeeded')
except nbd.Error as e:
    assert e.errno == 'EPERM', e
assert h.pread(5000, 33000) == want[33000:38000], 'wrong bytes after the errors'
" 2> "$w/nbdsh.err" || fail "NBD bad requests: $(cat "$w/nbdsh.err")"
kill -0 "$nbd_pid" || fail "the NBD server died"
ok "NBD: reads past the end are EINVAL, writes EPERM, and the server keeps serving"
stop "$nbd_pid"

# The plugin as nbdkit runs it by name and parameters.
plugin=$(dirname "$editiso")/nbdkit-editiso-plugin.so
nbdkit -U - -r "$plugin" file="$w/src.iso" date=2026-01-01T00:00:00Z file-date=2026-01-02T03:04:05Z \
  add=/marker.cfg="$w/marker.cfg" mkdir=/extra add=/extra/ks.cfg="$w/ks.cfg" \
  replace=/isolinux/isolinux.cfg="$w/marker.cfg" rm="/docs/Mixed-Case Name.txt" \
  append-cmdline=inst.ks=cdrom:/extra/ks.cfg \
  -v --run "nbdcopy --connections=8 --requests=16 \"\$uri\" $w/plugin.iso" 2> "$w/plugin.err" ||
  fail "nbdkit with the plugin"
cmp "$w/plugin.iso" "$w/want.iso" || fail "the plugin's parameters give another image"
grep -q 'image sealed: reads in parallel' "$w/plugin.err" && grep -q 'using thread model: parallel' "$w/plugin.err" ||
  fail "the plugin did not seal the image for nbdkit's parallel model"
ok "nbdkit editiso file=... add=... matches editiso write, sealed and read in parallel"
if nbdkit -U - -r "$plugin" file="$w/src.iso" add=/x="$w/missing" --run true 2> "$w/bad.err"; then
  fail "the plugin served an edit whose file is missing"
fi
grep -q missing "$w/bad.err" || fail "no reason for the refused edit: $(cat "$w/bad.err")"
"$editiso" serve nbd "$w/src.iso" --add /x="$w/missing" --listen 127.0.0.1:1 2> "$w/bad2.err"
[ $? = 1 ] && [ "$(wc -l < "$w/bad2.err")" = 1 ] || fail "serve nbd: a refused edit is not one line and status 1"
ok "a refused edit stops the NBD server before it serves, with its reason"

# --- HTTP --------------------------------------------------------------
start_http "$w/http.log" "$w/src.iso" "${edits[@]}"
grep -qx "${http_url}src.iso" "$w/http.log" || fail "no /src.iso URL printed: $(cat "$w/http.log")"
for url in "$http_url" "${http_url}src.iso"; do
  curl -sf -o "$w/got.iso" "$url" && cmp "$w/got.iso" "$w/want.iso" || fail "GET $url differs"
done
ok "HTTP: GET / and /src.iso match editiso write"

curl -sfI "$http_url" | tr -d '\r' > "$w/head"
grep -qix "content-length: $size" "$w/head" || fail "HEAD: $(cat "$w/head")"
grep -qix 'accept-ranges: bytes' "$w/head" || fail "HEAD: no Accept-Ranges"
etag=$(sed -n 's/^etag: //Ip' "$w/head")
lastmod=$(sed -n 's/^last-modified: //Ip' "$w/head")
[ -n "$etag" ] && [ -n "$lastmod" ] || fail "HEAD: no ETag or Last-Modified"
port=${http_url#http://127.0.0.1:}; port=${port%/}
# raw REQUEST: what the server answers on a connection of its own.
raw() {
  exec 3<>/dev/tcp/127.0.0.1/$port
  ( trap '' PIPE; printf "$1" >&3 ) 2>/dev/null # the server may answer and close first
  timeout 10 cat <&3 > "$w/raw"
  exec 3>&-
}
raw 'HEAD / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n'
head -c 15 "$w/raw" | grep -q '^HTTP/1.1 200' || fail "raw HEAD: $(head -1 "$w/raw")"
[ "$(grep -c $'^\r$' "$w/raw")" = 1 ] && [ "$(tail -c 4 "$w/raw" | od -An -tx1 | tr -d ' ')" = 0d0a0d0a ] \
  || fail "HEAD sent a body"
ok "HTTP: HEAD gives Content-Length, Accept-Ranges, ETag, Last-Modified and no body"

# range SPEC FIRST COUNT: a one-range GET is a 206 of those bytes.
range() {
  local code
  code=$(curl -s -r "$1" -D "$w/rh" -o "$w/r.bin" -w '%{http_code}' "$http_url")
  [ "$code" = 206 ] || fail "range $1: status $code"
  grep -qi "^content-range: bytes $2-$(($2 + $3 - 1))/$size" "$w/rh" || fail "range $1: $(cat "$w/rh")"
  cmp -s "$w/r.bin" <(slice "$w/want.iso" "$2" "$3") || fail "range $1: wrong bytes"
}
range 0-0 0 1
range 1000-70000 1000 69001
range 32768-34815 32768 2048
range -5000 $((size - 5000)) 5000
range $((size - 10))- $((size - 10)) 10
range 100-$((size * 2)) 100 $((size - 100))
ok "HTTP: single ranges (first byte, across blocks, suffix, open, cut at the end)"

# Several ranges: a multipart/byteranges body, rebuilt here from the
# expected bytes with the server's boundary.
spec="0-99,40000-50000,-300"
code=$(curl -s -r "$spec" -D "$w/mh" -o "$w/multi.bin" -w '%{http_code}' "$http_url")
[ "$code" = 206 ] || fail "multiple ranges: status $code"
boundary=$(tr -d '\r' < "$w/mh" | sed -n 's/^content-type: multipart\/byteranges; boundary=//Ip')
[ -n "$boundary" ] || fail "multiple ranges: $(cat "$w/mh")"
{
  for r in "0 100" "40000 10001" "$((size - 300)) 300"; do
    set -- $r
    printf '\r\n--%s\r\nContent-Type: application/octet-stream\r\nContent-Range: bytes %s-%s/%s\r\n\r\n' \
      "$boundary" "$1" $(($1 + $2 - 1)) "$size"
    slice "$w/want.iso" "$1" "$2"
  done
  printf '\r\n--%s--\r\n' "$boundary"
} > "$w/multi.want"
cmp "$w/multi.bin" "$w/multi.want" || fail "multiple ranges: wrong body"
grep -qi "^content-length: $(stat -c %s "$w/multi.want")" "$w/mh" || fail "multiple ranges: wrong length"
ok "HTTP: several ranges as multipart/byteranges"

for spec in "$size-" "$((size + 5))-$((size + 10))"; do
  code=$(curl -s -r "$spec" -D "$w/eh" -o /dev/null -w '%{http_code}' "$http_url")
  [ "$code" = 416 ] && grep -qi "^content-range: bytes \*/$size" "$w/eh" || fail "range $spec: $code"
done
ok "HTTP: a range past the end is 416 with the length"

code=$(curl -s -r 0-9 -H 'If-Range: "stale"' -o "$w/ir.bin" -w '%{http_code}' "$http_url")
[ "$code" = 200 ] && cmp -s "$w/ir.bin" "$w/want.iso" || fail "If-Range with another tag: $code"
code=$(curl -s -r 0-9 -H "If-Range: $etag" -o /dev/null -w '%{http_code}' "$http_url")
[ "$code" = 206 ] || fail "If-Range with the tag: $code"
ok "HTTP: If-Range honours the entity tag"

status() { curl -s -o /dev/null -w '%{http_code}' "$@"; }
[ "$(status "${http_url}other.iso")" = 404 ] || fail "an unknown image is not 404"
[ "$(status "${http_url}..%2f..%2fetc%2fpasswd")" = 404 ] || fail "a path outside is not 404"
[ "$(status -X POST "$http_url")" = 405 ] || fail "POST is not 405"
[ "$(status -X DELETE "$http_url")" = 405 ] || fail "DELETE is not 405"
[ "$(status -r 'bytes=5-2' "$http_url")" = 200 ] || fail "a malformed range is not ignored"
raw 'NOT HTTP AT ALL\r\n\r\n'
head -c 15 "$w/raw" | grep -q '^HTTP/1.1 400' || fail "garbage is answered with: $(head -1 "$w/raw")"
raw "GET / HTTP/1.1\r\nHost: x\r\nX-Long: $(head -c 40000 /dev/zero | tr '\0' a)\r\n\r\n"
head -c 15 "$w/raw" | grep -q '^HTTP/1.1 431' || fail "a huge header is answered with: $(head -1 "$w/raw")"
raw 'GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello'
head -c 15 "$w/raw" | grep -q '^HTTP/1.1 400' || fail "a GET with a body is answered with: $(head -1 "$w/raw")"
kill -0 "$http_pid" || fail "the server died"
curl -sf -o "$w/got.iso" "$http_url" && cmp -s "$w/got.iso" "$w/want.iso" || fail "the server broke"
ok "HTTP: 404, 405, 400, 431 for bad requests, and the server keeps serving"
stop "$http_pid"

# --- stalled clients are dropped -----------------------------------------
# Two connections that send nothing, or ask and never read, hold both of the
# server's two workers only until the time limit.
start_http "$w/slow.log" "$w/src.iso" "${edits[@]}" --threads 2 --timeout 1
port=${http_url#http://127.0.0.1:}; port=${port%/}
exec 4<>/dev/tcp/127.0.0.1/$port
exec 5<>/dev/tcp/127.0.0.1/$port
printf 'GET / HTTP/1.1\r\nHost: x\r\n\r\n' >&5 # and never read
curl -sf --max-time 10 -o "$w/slow.iso" "$http_url" && cmp -s "$w/slow.iso" "$w/want.iso" \
  || fail "stalled clients kept the server from serving"
exec 4>&- 5>&-
ok "HTTP: stalled clients are dropped after --timeout and others are served"
stop "$http_pid"

# --- several machines from one server -----------------------------------
mkdir "$w/machines"
echo 'machine one' > "$w/machines/one.txt"
printf '# the first machine\nadd /one.txt=one.txt\n' > "$w/machines/m1.edits"
printf 'mkdir /m2\n--add /m2/seed.cfg=%s\n' "$w/ks.cfg" > "$w/machines/m2.edits"
start_http "$w/multi.log" "$w/src.iso" "${edits[@]}" --edits-dir "$w/machines" --max-images 1 \
  --files-root "$w" # m2 names a file outside the edits directory
for m in m1 m2; do
  grep -qx "${http_url}$m.iso" "$w/multi.log" || fail "no URL for $m: $(cat "$w/multi.log")"
  "$editiso" write "$w/src.iso" -o "$w/$m.want" "${edits[@]}" --edits "$w/machines/$m.edits" \
    || fail "editiso write for $m"
done
cmp -s "$w/m1.want" "$w/m2.want" && fail "the two machines' images are the same"
for round in 1 2; do # with one image open at a time, each is opened again
  for m in m1 m2; do
    curl -sf -o "$w/$m.got" "${http_url}$m.iso" && cmp "$w/$m.got" "$w/$m.want" \
      || fail "GET /$m.iso differs (round $round)"
    curl -sf -r 30000-40000 -o "$w/$m.r" "${http_url}$m.iso" \
      && cmp -s "$w/$m.r" <(slice "$w/$m.want" 30000 10001) || fail "range of /$m.iso differs"
  done
done
curl -sf -o "$w/common.got" "$http_url" && cmp "$w/common.got" "$w/want.iso" || fail "/ with --edits-dir"
printf 'rm /no/such/file\n' > "$w/machines/broken.edits"
[ "$(status "${http_url}broken.iso")" = 404 ] || fail "a machine whose edits are refused is not 404"
curl -s "${http_url}broken.iso" | grep -q 'no/such/file' && fail "the 404 tells the client why"
grep -q 'request .*broken: .*no/such/file' "$w/multi.log.err" || fail "the error log does not say why"
[ "$(status "${http_url}nobody.iso")" = 404 ] || fail "a machine without edits file is not 404"
[ "$(status "${http_url}.hidden.iso")" = 404 ] || fail "a hidden name is not 404"
t1=$(curl -sfI "${http_url}m1.iso" | tr -d '\r' | sed -n 's/^etag: //Ip')
t2=$(curl -sfI "${http_url}m2.iso" | tr -d '\r' | sed -n 's/^etag: //Ip')
[ "$t1" != "$t2" ] && [ "$t1" != "$etag" ] || fail "machines share an entity tag: $t1 $t2 $etag"
ok "HTTP: --edits-dir serves each machine's edits, as editiso write does, one image open at a time"

# --- the same edits, no dates given: both transports, and a restart ------
touch -d '2021-03-04 05:06:07 UTC' "$w/marker.cfg" "$w/ks.cfg" "$w/src.iso"
undated=(--add /marker.cfg="$w/marker.cfg" --mkdir /extra --add /extra/ks.cfg="$w/ks.cfg")
start_http "$w/u.log" "$w/src.iso" "${undated[@]}"
curl -sf -o "$w/u.http" "$http_url" || fail "GET without dates"
for run in 1 2; do
  start_nbd "$w/u.nbd.log" "$w/src.iso" "${undated[@]}"
  nbdcopy "$nbd_url" "$w/u.nbd$run" || fail "nbdcopy without dates"
  stop "$nbd_pid"
done
cmp "$w/u.nbd1" "$w/u.http" && cmp "$w/u.nbd2" "$w/u.http" || fail "NBD and HTTP serve other bytes"
"$editiso" write "$w/src.iso" -o "$w/u.want" --file-date 2021-03-04T05:06:07Z "${undated[@]}"
cmp "$w/u.http" "$w/u.want" || fail "the added entries are not dated by the newest input"
ok "without dates, NBD (twice) and HTTP serve the same bytes: entries dated by their newest input"
