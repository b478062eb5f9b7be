#!/usr/bin/env bash
# editiso serve http against clients a network may hold: slow and idle
# floods, too many connections from one address, requests without Host,
# inputs changed under a download, revoked and broken edits files, a FIFO
# named by an edit; its logs, metrics and stop; and the plugin's EIO and
# dates. Loopback only, every wait bounded.
#   network.sh EDITISO TMPDIR
set -uo pipefail
source "$(dirname "$0")/lib.sh"
need genisoimage nbdkit nbdcopy curl cmp python3
make_source 3000000 # a payload of a few chunks, so that a download takes several reads

status() { curl -s -o /dev/null -w '%{http_code}' --max-time 10 "$@"; }
port_of() { local p=${1#http://127.0.0.1:}; echo "${p%%/*}"; }

# --- floods -------------------------------------------------------------
# 12 connections sending a header byte every half second, 12 kept alive
# and idle, 6 that ask for the image and never read: more than the two
# threads. Others are served meanwhile, and the server drops the slow heads
# at the head deadline and the idle ones at the idle timeout.
"$editiso" write "$w/src.iso" -o "$w/plain.want" || fail "editiso write"
mkdir -p "$w/fl"
head -c 20000000 /dev/zero > "$w/fl/big.bin" # more than the socket buffers hold
printf 'add /big.bin=big.bin\n' > "$w/fl/big.edits"
start_http "$w/flood.log" "$w/src.iso" --threads 2 --head-timeout 2 --idle-timeout 2 --timeout 3 \
  --edits-dir "$w/fl"
port=$(port_of "$http_url")
flood_start=$(date +%s%N)
python3 - "$port" > "$w/flood.out" 2>&1 <<'PY' &
import socket, sys, time
port = int(sys.argv[1])
def conn(rcvbuf=None):
    s = socket.socket()
    if rcvbuf:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    s.connect(("127.0.0.1", port))
    s.settimeout(0.01)
    return s
slow = [conn() for _ in range(12)]
idle = [conn() for _ in range(12)]
stuck = [conn(4096) for _ in range(6)]
for s in idle:
    s.sendall(b"HEAD / HTTP/1.1\r\nHost: x\r\n\r\n")
for s in stuck:
    s.sendall(b"GET /big.iso HTTP/1.1\r\nHost: x\r\n\r\n")
start = time.time()
ended = {}
head = b"GET / HTTP/1.1\r\nHost: x\r\n"
i = 0
while time.time() - start < 8:
    for k, s in enumerate(slow):
        if k in ended:
            continue
        try:
            s.send(head[i % len(head):i % len(head) + 1])
            s.recv(1)
            ended[k] = time.time() - start
        except socket.timeout:
            pass
        except OSError:
            ended[k] = time.time() - start
    for k, s in enumerate(idle):
        try:
            while s.recv(65536):
                pass
            ended.setdefault(100 + k, time.time() - start)
        except socket.timeout:
            pass
        except OSError:
            ended.setdefault(100 + k, time.time() - start)
    i += 1
    time.sleep(0.5)
print("slow", sorted(v for k, v in ended.items() if k < 100))
print("idle", sorted(v for k, v in ended.items() if k >= 100))
PY
flood=$!
pids+=("$flood")
sleep 0.5
for i in 1 2 3; do
  curl -sf --max-time 5 -o "$w/flood.got" "$http_url" && cmp -s "$w/flood.got" "$w/plain.want" \
    || fail "a client was not served during the flood (try $i)"
done
# While the flood's sockets are still open (8 s), every one of them is
# closed by the server: the stuck readers at the send timeout (3 s).
while [ $(($(date +%s%N) - flood_start)) -lt 6500000000 ]; do sleep 0.1; done
conns=$(curl -sf "${http_url}metrics" | sed -n 's/^editiso_connections //p')
[ "$conns" = 1 ] || fail "$conns connections open 6.5 s into the flood (the stuck readers kept?)"
wait "$flood"
python3 - "$w/flood.out" <<'PY' || fail "the flood was not dropped in time: $(cat "$w/flood.out")"
import ast, sys
lines = dict(l.split(" ", 1) for l in open(sys.argv[1]).read().splitlines())
slow, idle = ast.literal_eval(lines["slow"]), ast.literal_eval(lines["idle"])
assert len(slow) == 12 and max(slow) < 4, slow   # head deadline 2 s
assert len(idle) == 12 and max(idle) < 5, idle   # idle timeout 2 s
PY
ok "HTTP: slow heads, idle and stuck connections are dropped on time, others served meanwhile"
stop "$http_pid"

# --- caps, Host, overlapping ranges, logs, metrics ---------------------------
start_http "$w/cap.log" "$w/src.iso" --max-per-client 4 --access-log "$w/access.log"
port=$(port_of "$http_url")
for fd in 10 11 12 13; do eval "exec $fd<>/dev/tcp/127.0.0.1/$port"; done
sleep 0.3
[ "$(status "$http_url")" = 000 ] || fail "a fifth connection from one address was served"
[ "$(status --interface 127.0.0.2 "http://127.0.0.2:$port/" --connect-to "127.0.0.2:$port:127.0.0.1:$port")" = 200 ] \
  || fail "another address was not served while one is at its cap"
for fd in 10 11 12 13; do eval "exec $fd>&-"; done
sleep 0.3
[ "$(status "$http_url")" = 200 ] || fail "served again once connections closed"
printf 'GET / HTTP/1.1\r\n\r\n' > "$w/nohost.req"
exec 3<>/dev/tcp/127.0.0.1/$port; cat "$w/nohost.req" >&3; timeout 5 head -c 12 <&3 > "$w/nohost"; exec 3>&-
grep -q '^HTTP/1.1 400' "$w/nohost" || fail "HTTP/1.1 without Host: $(cat "$w/nohost")"
[ "$(curl -s -0 -H 'Host:' -o /dev/null -w '%{http_code}' "$http_url")" = 200 ] \
  || fail "HTTP/1.0 without Host is refused"
size=$(stat -c %s "$w/plain.want")
spec=$(printf '0-,%.0s' $(seq 16)); spec=${spec%,}
curl -s -r "$spec" -D "$w/ov.h" -o "$w/ov" "$http_url"
[ "$(stat -c %s "$w/ov")" = "$size" ] && cmp -s "$w/ov" "$w/plain.want" \
  || fail "16 overlapping 0- ranges sent $(stat -c %s "$w/ov") bytes, not one copy ($size)"
curl -s "${http_url}nothing.iso" > "$w/404.body"
grep -q 'request [0-9a-f-]*' "$w/404.body" && ! grep -q '/' "$w/404.body" \
  || fail "a 404 body says more than its status and id: $(cat "$w/404.body")"
[ "$(curl -s "${http_url}healthz")" = ok ] || fail "/healthz"
curl -s "${http_url}metrics" > "$w/metrics"
for m in 'editiso_requests_total{status="200"}' 'editiso_requests_total{status="404"}' \
         editiso_bytes_sent_total editiso_connections editiso_open_images \
         editiso_image_opens_total editiso_image_evictions_total editiso_input_changes_total \
         editiso_library_read_seconds_total editiso_source_bytes_read_total \
         editiso_connections_refused_total; do
  grep -q "^$m " "$w/metrics" || fail "/metrics has no $m"
done
grep -q '^editiso_connections_refused_total [1-9]' "$w/metrics" || fail "the refused connection is not counted"
lines=$(wc -l < "$w/access.log")
[ "$lines" -ge 7 ] || fail "the access log has $lines lines"
grep -q '127.0.0.1 GET "/" "bytes=0-,0-' "$w/access.log" || fail "the access log lacks the range request"
grep -Eq ' GET "/nothing.iso" - 404 [0-9]+ [0-9.]+ms ' "$w/access.log" || fail "the access log lacks the 404"
mv "$w/access.log" "$w/access.old"
kill -HUP "$http_pid"; sleep 0.3
status "$http_url" > /dev/null
[ "$(wc -l < "$w/access.log" 2>/dev/null)" = 1 ] || fail "SIGHUP did not open the access log again"
ok "HTTP: a per-address cap, 400 without Host, one copy of overlapping ranges, generic bodies, logs and metrics"
# SIGTERM: a download in flight ends whole, new connections are refused.
curl -sf --limit-rate 1M -o "$w/term.got" "$http_url" & dl=$!
sleep 0.5
kill -TERM "$http_pid"
sleep 0.2
[ "$(status "$http_url")" = 000 ] || fail "a connection was taken after SIGTERM"
wait "$dl" && cmp -s "$w/term.got" "$w/plain.want" || fail "the download in flight at SIGTERM was cut"
for ((i = 0; i < 50; ++i)); do kill -0 "$http_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$http_pid" 2>/dev/null && fail "the server did not stop after SIGTERM"
ok "HTTP: SIGTERM stops accepting and finishes the response in flight"

# --- inputs changed under a download, revocation, broken edits ----------
mkdir -p "$w/m"
head -c 30000000 /dev/urandom > "$w/m/big.bin"
printf 'add /big.bin=big.bin\n' > "$w/m/a.edits"
printf 'add /x.txt=/etc/hostname\n' > "$w/m/outside.edits"
printf 'add /y.txt=does-not-exist\n' > "$w/m/missing.edits"
mkfifo "$w/m/fifo"; printf 'add /f.txt=fifo\n' > "$w/m/fifo.edits"
start_http "$w/in.log" "$w/src.iso" --edits-dir "$w/m"
grep -q 'outside.edits: .*outside' "$w/in.log.err" && grep -q 'missing.edits' "$w/in.log.err" \
  && grep -q 'fifo.edits: .*not a regular file' "$w/in.log.err" \
  || fail "broken edits files are not reported at start: $(cat "$w/in.log.err")"
grep -Eq '/(outside|missing|fifo)\.iso' "$w/in.log" && fail "a broken edits file is announced: $(cat "$w/in.log")"
for n in outside missing fifo; do
  [ "$(status "${http_url}$n.iso")" = 404 ] || fail "/$n.iso is not 404"
done
[ "$(status "${http_url}a.iso")" = 200 ] || fail "the server stopped serving after a FIFO"
cp "$w/m/big.bin" "$w/big.v1"
"$editiso" write "$w/src.iso" -o "$w/a.v1" \
  --file-date "$(date -u -d @"$(stat -c %Y "$w/m/big.bin")" +%Y-%m-%dT%H:%M:%SZ)" --edits "$w/m/a.edits" \
  || fail "write v1"
tag1=$(curl -sfI "${http_url}a.iso" | tr -d '\r' | sed -n 's/^etag: //Ip')
# Rewritten in place, same size, while a slow download runs: the download
# is either version 1 whole or cut short, never a mix.
curl -s --limit-rate 3M -o "$w/a.mid" "${http_url}a.iso" & dl=$!
sleep 0.5
head -c 30000000 /dev/urandom > "$w/big.v2"
dd if="$w/big.v2" of="$w/m/big.bin" conv=notrunc status=none
wait "$dl"; rc=$?
got=$(stat -c %s "$w/a.mid")
[ "$rc" != 0 ] && [ "$got" -lt "$(stat -c %s "$w/a.v1")" ] || fail "the download survived the change (rc $rc)"
cmp -s "$w/a.mid" <(head -c "$got" "$w/a.v1") || fail "the cut download holds bytes of another version"
tag2=$(curl -sfI "${http_url}a.iso" | tr -d '\r' | sed -n 's/^etag: //Ip')
[ -n "$tag2" ] && [ "$tag2" != "$tag1" ] || fail "the changed image kept its tag $tag1"
"$editiso" write "$w/src.iso" -o "$w/a.v2" \
  --file-date "$(date -u -d @"$(stat -c %Y "$w/m/big.bin")" +%Y-%m-%dT%H:%M:%SZ)" --edits "$w/m/a.edits" \
  || fail "write v2"
curl -sf -r 0-99 -H "If-Range: $tag1" -o "$w/a.ifr" -w '%{http_code}' "${http_url}a.iso" > "$w/a.code"
[ "$(cat "$w/a.code")" = 200 ] && cmp -s "$w/a.ifr" "$w/a.v2" \
  || fail "If-Range with the old tag did not get the whole new image ($(cat "$w/a.code"))"
grep -q 'input of the image changed' "$w/in.log.err" || fail "the cut is not in the error log"
rm "$w/m/a.edits"
[ "$(status "${http_url}a.iso")" = 404 ] || fail "a deleted edits file is still served"
printf 'add /big.bin=big.bin\n' > "$w/m/a.edits"
tag3=$(curl -sfI "${http_url}a.iso" | tr -d '\r' | sed -n 's/^etag: //Ip')
[ -n "$tag3" ] || fail "a restored edits file is not served"
printf 'add /big.bin=big.bin\nmkdir /more\n' > "$w/m/a.edits"
tag4=$(curl -sfI "${http_url}a.iso" | tr -d '\r' | sed -n 's/^etag: //Ip')
[ -n "$tag4" ] && [ "$tag4" != "$tag3" ] || fail "a changed edits file kept its tag"
stop "$http_pid"
printf 'add /z.txt=big.bin\n' > "$w/m/src.edits"
"$editiso" serve http "$w/src.iso" --edits-dir "$w/m" --listen 127.0.0.1:0 > /dev/null 2> "$w/stem.err" &
stem_pid=$!; pids+=("$stem_pid")
for ((i = 0; i < 50; ++i)); do kill -0 "$stem_pid" 2>/dev/null || break; sleep 0.1; done
wait "$stem_pid"; [ $? = 1 ] && grep -q 'named like the source' "$w/stem.err" \
  || fail "a machine named like the source's stem was not refused at start"
rm "$w/m/src.edits"
ok "HTTP: a changed input cuts the download and gets a new tag; revocation; broken edits reported, never announced"

# --- the plugin: the edits file dates the image, a changed input is EIO ----
plugin=$(dirname "$editiso")/nbdkit-editiso-plugin.so
printf 'add /big.bin=big.bin\n' > "$w/m/a.edits"
touch -d '2020-01-01 UTC' "$w/m/big.bin" "$w/src.iso"
start_http "$w/d.log" "$w/src.iso" --edits-dir "$w/m"
curl -sf -o "$w/d.http" "${http_url}a.iso" || fail "GET a.iso"
stop "$http_pid"
nbdkit -U - -r "$plugin" file="$w/src.iso" edits="$w/m/a.edits" --run "nbdcopy \"\$uri\" $w/d.nbd" \
  || fail "nbdkit with edits="
cmp -s "$w/d.nbd" "$w/d.http" || fail "the same edits file gives other bytes over --edits-dir and edits="
nbdkit -U - -r "$plugin" file="$w/src.iso" edits="$w/m/a.edits" \
  --run "nbdcopy \"\$uri\" $w/e1.nbd && touch $w/m/big.bin && ! nbdcopy \"\$uri\" $w/e2.nbd" \
  2> "$w/eio.err" || fail "a read after the input changed did not fail: $(cat "$w/eio.err")"
grep -q 'Input/output error' "$w/eio.err" || fail "the failed read is not EIO: $(cat "$w/eio.err")"
grep -q 'big.bin changed' "$w/eio.err" || fail "the plugin does not say which input changed"
ok "plugin: dated as --edits-dir dates (the edits file counts); EIO with a message on a changed input"

# --- descriptors: 3 000 added files under a limit of 512 ---------------------
mkdir -p "$w/t/many"
(cd "$w/t/many" && seq -f "f%g.txt" 1 3000 | xargs -n 500 sh -c 'for f; do echo "file $f" > "$f"; done' _)
printf 'add-tree /many=many\n' > "$w/t/many.edits"
"$editiso" write "$w/src.iso" -o "$w/many.want" --file-date 2020-01-01 --add-tree /many="$w/t/many" \
  || fail "editiso write of 3 000 files"
(ulimit -n 512; "$editiso" write "$w/src.iso" -o "$w/many.lim" --file-date 2020-01-01 \
  --add-tree /many="$w/t/many") || fail "editiso write of 3 000 files under ulimit -n 512"
cmp -s "$w/many.lim" "$w/many.want" || fail "the image written under the limit differs"
(ulimit -n 512; exec "$editiso" serve http "$w/src.iso" --file-date 2020-01-01 --edits-dir "$w/t" \
  --listen 127.0.0.1:0 > "$w/many.log" 2> "$w/many.err") &
many_pid=$!; pids+=("$many_pid")
for ((i = 0; i < 100; ++i)); do [ -s "$w/many.log" ] && break; sleep 0.1; done
curl -sf -o "$w/many.got" "$(head -1 "$w/many.log")many.iso" || fail "GET of 3 000 files under the limit"
cmp -s "$w/many.got" "$w/many.want" || fail "the image served under the limit differs"
fds=$(ls /proc/$many_pid/fd | wc -l)
[ "$fds" -lt 300 ] || fail "the server holds $fds descriptors"
ok "3 000 added files written and served under ulimit -n 512 ($fds descriptors held)"

# --- --sendfile: the source's own runs sent from its file --------------------
echo 'say SENT' > "$w/sf.cfg"
"$editiso" write "$w/src.iso" -o "$w/sf.want" --file-date 2020-01-01 --add /marker.cfg="$w/sf.cfg" \
  || fail "editiso write for --sendfile"
start_http "$w/sf.log" "$w/src.iso" --sendfile --file-date 2020-01-01 --add /marker.cfg="$w/sf.cfg"
curl -sf -o "$w/sf.got" "$http_url" && cmp -s "$w/sf.got" "$w/sf.want" || fail "--sendfile: GET differs"
sfsize=$(stat -c %s "$w/sf.want")
for r in 0-0 1-2048 2047-70000 33000-$((sfsize - 1)) 100000-100000; do
  a=${r%-*}; b=${r#*-}
  curl -sf -r "$r" -o "$w/sf.r" "$http_url" && cmp -s "$w/sf.r" <(slice "$w/sf.want" "$a" $((b - a + 1))) \
    || fail "--sendfile: range $r differs"
done
curl -sf -r 5-9,40000-50000,-300 -o "$w/sf.m" "$http_url" && grep -qa "Content-Range: bytes 40000-50000/$sfsize" "$w/sf.m" \
  || fail "--sendfile: several ranges"
grep -q '^editiso_bytes_sent_total [1-9]' <(curl -sf "${http_url}metrics") || fail "--sendfile: bytes not counted"
ok "HTTP --sendfile: whole image and ranges match editiso write"
stop "$http_pid"

# --- the source rewritten in place under a download -------------------------
# By default (no --sendfile) the download is cut and holds only bytes of the
# version it began with: each piece is copied out of the source and checked
# before it is sent. With --sendfile the socket holds the file's pages until
# they leave, so bytes written after the last check reach the client (the
# control: REWRITE_ARGS=--sendfile fails here), which is why it is not the
# default.
mkdir -p "$w/rw/t"
head -c 60000000 /dev/urandom > "$w/rw/t/big.bin"
genisoimage -quiet -o "$w/rw/src.iso" "$w/rw/t" || fail "genisoimage of the source to rewrite"
"$editiso" write "$w/rw/src.iso" -o "$w/rw/v1.want" || fail "editiso write of the source to rewrite"
start_http "$w/rw.log" "$w/rw/src.iso" ${REWRITE_ARGS:-}
curl -s --limit-rate 10M -o "$w/rw/got" "$http_url" & dl=$!
sleep 1
dd if=/dev/urandom of="$w/rw/src.iso" bs=1M seek=10 count=40 conv=notrunc status=none
wait "$dl"
got=$(stat -c %s "$w/rw/got")
[ "$got" -lt "$(stat -c %s "$w/rw/v1.want")" ] || fail "the download survived the source's rewrite"
cmp -s "$w/rw/got" <(head -c "$got" "$w/rw/v1.want") \
  || fail "the download cut at the source's rewrite holds bytes of the new version"
ok "HTTP: a source rewritten in place under a download cuts it, with only bytes of the old version"
stop "$http_pid"
