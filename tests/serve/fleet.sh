#!/usr/bin/env bash
# editiso serve http for a fleet: several sources at once (each machine
# from the source its edits name, as editiso write makes it), and the
# machine API: its token, its refusals (traversal in names and paths,
# sizes, deadlines), per-machine token URLs, a revocation under a
# download, and kill -9 of the server during uploads. Loopback only,
# every wait bounded.
#   fleet.sh EDITISO TMPDIR
set -uo pipefail
source "$(dirname "$0")/lib.sh"
need genisoimage curl cmp python3 openssl
make_source 3000000
cp "$w/src.iso" "$w/a.iso"
mkdir -p "$w/tree/other"
echo "only in the second source" > "$w/tree/other/b.txt"
master_isolinux "$w/tree" "$w/b.iso" -R -V SECOND

status() { curl -s -o /dev/null -w '%{http_code}' --max-time 10 "$@"; }
dates=(--date 2026-01-01T00:00:00Z --file-date 2026-01-02T03:04:05Z)
echo 'machine one' > "$w/one.txt"

# --- several sources ----------------------------------------------------
mkdir "$w/m"
printf "# a comment\n\n  b = %s  \n" "$(realpath "$w/b.iso")" > "$w/sources" # spaces around: ignored
printf 'c=a.iso\n' > "$w/sources2"                             # relative: to the file
cp "$w/one.txt" "$w/m/one.txt"
printf 'add /one.txt=one.txt\n' > "$w/m/first.edits"           # the first source
printf 'source b\nadd /one.txt=one.txt\n' > "$w/m/second.edits"
printf 'source c\nmkdir /c\n' > "$w/m/third.edits"
start_http "$w/multi.log" "${dates[@]}" --source a="$w/a.iso" --sources "$w/sources" \
  --source c="$w/a.iso" --edits-dir "$w/m"
for u in "" a.iso b.iso c.iso first.iso second.iso third.iso; do
  grep -qx "$http_url$u" "$w/multi.log" || fail "no URL $u: $(cat "$w/multi.log")"
done
"$editiso" write "$w/a.iso" -o "$w/a.want" "${dates[@]}" || fail "write a"
"$editiso" write "$w/b.iso" -o "$w/b.want" "${dates[@]}" || fail "write b"
"$editiso" write "$w/a.iso" -o "$w/first.want" "${dates[@]}" --edits "$w/m/first.edits" || fail "write"
"$editiso" write "$w/b.iso" -o "$w/second.want" "${dates[@]}" --edits "$w/m/second.edits" || fail "write"
"$editiso" write "$w/a.iso" -o "$w/third.want" "${dates[@]}" --edits "$w/m/third.edits" || fail "write"
cmp -s "$w/first.want" "$w/second.want" && fail "the two sources give the same machine"
for pair in ":a" "a.iso:a" "b.iso:b" "c.iso:a" "first.iso:first" "second.iso:second" "third.iso:third"; do
  curl -sf --max-time 20 -o "$w/got" "$http_url${pair%%:*}" && cmp "$w/got" "$w/${pair#*:}.want" \
    || fail "/${pair%%:*} is not editiso write of its source and edits"
done
curl -sf -r 40000-50000 -o "$w/r" "${http_url}second.iso" &&
  cmp -s "$w/r" <(tail -c +40001 "$w/second.want" | head -c 10001) || fail "a range of /second.iso"
printf 'source nosuch\nmkdir /x\n' > "$w/m/late.edits"
[ "$(status "${http_url}late.iso")" = 404 ] || fail "a machine of an unknown source is not 404"
grep -q 'request .*late: .*source nosuch' "$w/multi.log.err" || fail "the error log does not say why"
sed -i 's/^source b$/source c/' "$w/m/second.edits" # changed to another source: a new image
"$editiso" write "$w/a.iso" -o "$w/second2.want" "${dates[@]}" --edits "$w/m/second.edits" || fail "write"
curl -sf -o "$w/got" "${http_url}second.iso" && cmp "$w/got" "$w/second2.want" \
  || fail "a machine moved to another source is not served from it"
stop "$http_pid"

# Refused at start: an unknown source, a machine named like a source, a
# source name out of the charset, a name twice, no source at all.
refused() { # EXPECT-IN-STDERR ARGS...
  local want=$1; shift
  timeout 10 "$editiso" serve http "$@" --listen 127.0.0.1:0 > /dev/null 2> "$w/refused.err"
  case $? in 0|124) fail "started with $*" ;; esac
  grep -q -- "$want" "$w/refused.err" || fail "no '$want' in: $(cat "$w/refused.err")"
}
refused "source nosuch" --source a="$w/a.iso" --edits-dir "$w/m"
rm "$w/m/late.edits"
cp "$w/m/first.edits" "$w/m/b.edits"
refused "named like the source" --source a="$w/a.iso" --source b="$w/b.iso" --edits-dir "$w/m"
rm "$w/m/b.edits"
refused "a source name is" --source ../x="$w/a.iso"
refused "a source name is" --source .a="$w/a.iso"
refused "named twice" --source a="$w/a.iso" --source a="$w/b.iso"
refused "not NAME=PATH" --source "$w/a.iso"
refused "no source" --edits-dir "$w/m"
printf 'bad line\n' > "$w/badsources"
refused "badsources:1: " --sources "$w/badsources"
# Sources read from URLs (another editiso serving): each one's upstream
# counters under its own label.
start_http "$w/up.log" "$w/a.iso" "${dates[@]}"
up_url=$http_url; up_pid=$http_pid
start_http "$w/urls.log" "${dates[@]}" --source x="${up_url}a.iso" --source y="${up_url}a.iso"
"$editiso" write "${up_url}a.iso" -o "$w/x.want" "${dates[@]}" || fail "write from the URL"
for s in x y; do
  curl -sf -o "$w/got" "${http_url}$s.iso" && cmp "$w/got" "$w/x.want" || fail "/$s.iso read from a URL"
done
curl -sf -o "$w/metrics" "${http_url}metrics" || fail "/metrics"
for s in x y; do
  grep -q "^editiso_upstream_requests_total{source=\"$s\"} [1-9]" "$w/metrics" \
    || fail "no upstream counters of $s: $(grep upstream "$w/metrics")"
done
stop "$http_pid"; stop "$up_pid"
ok "several sources: each at /NAME.iso, each machine from its source line; unknown sources refused"

# --- the machine API: the token -----------------------------------------
head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n' > "$w/token"
tok=$(cat "$w/token")
mkdir "$w/api"
auth=(-H "Authorization: Bearer $tok")
wrong=(-H "Authorization: Bearer ${tok%?}x")
start_http "$w/api.log" "$w/src.iso" "${dates[@]}" --edits-dir "$w/api" --api-token-file "$w/token"
api="${http_url}api/v1/machines"
echo 'kickstart of m1' > "$w/ks.cfg"
calls=("GET $api" "GET $api/m1" "PUT $api/m1/files/ks.cfg" "PUT $api/m1" "DELETE $api/m1")
for c in "${calls[@]}"; do
  for bad in none wrong basic; do
    case $bad in
      none) h=() ;; wrong) h=("${wrong[@]}") ;; basic) h=(-H "Authorization: Basic $tok") ;;
    esac
    st=$(curl -s -o "$w/body" -w '%{http_code}' --max-time 10 "${h[@]}" -X "${c%% *}" \
      --data-binary @"$w/ks.cfg" "${c#* }")
    [ "$st" = 401 ] || fail "$c with $bad token: $st"
    python3 -c 'import json,sys; j=json.load(open(sys.argv[1])); assert j["reason"]' "$w/body" \
      || fail "$c with $bad token: no JSON reason"
  done
done
[ -z "$(ls -A "$w/api/.api" | grep -v '^.incoming$')" ] || fail "calls without the token left files"
curl -sfI "${auth[@]}" "$api" > /dev/null && fail "HEAD is not an API call"
[ "$(status "${auth[@]}" -T "$w/ks.cfg" "$api/m1/files/ks.cfg")" = 200 ] || fail "PUT a file"
[ "$(status "${auth[@]}" "$api/m1")" = 404 ] || fail "a machine with only files is visible"
printf 'kickstart ks.cfg\n' > "$w/m1.body"
[ "$(status "${auth[@]}" -T "$w/m1.body" "$api/m1")" = 201 ] || fail "PUT the edits of m1"
[ "$(status "${auth[@]}" -T "$w/m1.body" "$api/m1")" = 200 ] || fail "PUT the edits again"
curl -sf "${auth[@]}" -o "$w/m1.json" "$api/m1" || fail "GET m1"
"$editiso" write "$w/src.iso" -o "$w/m1.want" "${dates[@]}" --kickstart "$w/ks.cfg" || fail "write m1"
curl -sf -o "$w/m1.got" "${http_url}m1.iso" && cmp "$w/m1.got" "$w/m1.want" \
  || fail "/m1.iso is not editiso write of its edits"
etag=$(curl -sfI "${http_url}m1.iso" | tr -d '\r' | sed -n 's/^etag: //Ip')
python3 - "$w/m1.json" "$etag" "$http_url" <<'PY' || fail "GET m1: $(cat "$w/m1.json")"
import json, sys
j = json.load(open(sys.argv[1]))
assert j["name"] == "m1" and j["source"] == "src" and j["served"], j
assert j["etag"] == sys.argv[2], (j["etag"], sys.argv[2])
assert j["url"] == sys.argv[3] + "m1.iso", j["url"]
assert len(j["token_path"]) == len("/m//m1.iso") + 64, j
PY
token_path=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["token_path"])' "$w/m1.json")
curl -sf -o "$w/m1.tok" "${http_url%/}$token_path" && cmp "$w/m1.tok" "$w/m1.want" || fail "the token URL"
bad_path=$(python3 -c 'import sys; p = sys.argv[1]; print(p[:3] + ("1" if p[3] == "0" else "0") + p[4:])' "$token_path")
[ "$bad_path" != "$token_path" ] || fail "the wrong token is the token"
[ "$(status "${http_url%/}$bad_path")" = 404 ] || fail "a wrong token URL is served"
python3 - "$api" "$tok" <<'PY' || fail "GET the machines with urllib"
import json, sys, urllib.request
r = urllib.request.urlopen(urllib.request.Request(sys.argv[1], headers={"Authorization": "Bearer " + sys.argv[2]}), timeout=10)
assert r.headers["Content-Type"] == "application/json"
assert [m["name"] for m in json.load(r)["machines"]] == ["m1"]
PY
ok "API: every call needs the bearer token (401 with a JSON reason without it or with a wrong one); PUT, GET, list; token URLs"

# --- the API: refusals ----------------------------------------------------
touch "$w/outside.txt"
for target in "%2e%2e" "..%2Fx" ".hidden" "a%2Fb" "x/files/../../../../outside.txt" \
    "m1/files/../ks.cfg" "m1/files/a//b" "m1/files/.x" "m1/files/a/./b" "m1/files/%2e%2e/x" \
    "m1/files" "m1/x/files/y" "src"; do
  st=$(curl -s -o "$w/body" -w '%{http_code}' --max-time 10 --path-as-is "${auth[@]}" \
    -T "$w/ks.cfg" "$api/$target")
  case $st in 400|404|405|409) ;; *) fail "PUT $target: $st" ;; esac
  grep -q '"reason"' "$w/body" || fail "PUT $target: no JSON reason"
done
[ "$(find "$w" -newer "$w/outside.txt" -name 'ks.cfg' -not -path '*/.api/m1/*' | grep -v "^$w/ks.cfg$")" = "" ] \
  || fail "a traversal stored a file: $(find "$w" -newer "$w/outside.txt" -name ks.cfg)"
bodies=("add /p=/etc/passwd:400" "add /p=../outside.txt:400" "add /p=./ks.cfg:400"
  "add /p=nosuch.cfg:409" "rm /no/such/file:422" "source nosuch:422" "bogus line:400"
  "add-tree /t=ks.cfg:409")
for b in "${bodies[@]}"; do
  [ "$(status "${auth[@]}" -T "$w/ks.cfg" "$api/m2/files/ks.cfg")" = 200 ] || fail "PUT a file of m2"
  st=$(printf '%s\n' "${b%:*}" | curl -s -o "$w/body" -w '%{http_code}' --max-time 10 "${auth[@]}" \
    -T - "$api/m2")
  [ "$st" = "${b##*:}" ] || fail "edits '${b%:*}': $st, not ${b##*:}: $(cat "$w/body")"
  grep -q '"reason"' "$w/body" || fail "edits '${b%:*}': no JSON reason"
  [ "$(status "${auth[@]}" "$api/m2")" = 404 ] || fail "refused edits '${b%:*}' made a machine"
done
grep -q passwd "$w/body" && fail "a refusal quotes what it refused elsewhere" || true
cmp -s "$w/m1.json" <(curl -sf "${auth[@]}" "$api/m1") || fail "refusals for m2 changed m1"
stop "$http_pid"
start_http "$w/api2.log" "$w/src.iso" "${dates[@]}" --edits-dir "$w/api" --api-token-file "$w/token" \
  --api-max-file 1000 --api-timeout 2 --require-image-token
api="${http_url}api/v1/machines"
head -c 2000 /dev/urandom > "$w/big"
[ "$(status "${auth[@]}" -T "$w/big" "$api/m1/files/big")" = 413 ] || fail "a body over --api-max-file"
[ "$(status "${auth[@]}" -H 'Transfer-Encoding: chunked' -T "$w/big" "$api/m1/files/big")" = 413 ] \
  || fail "a chunked body over --api-max-file"
port=${http_url#http://127.0.0.1:}; port=${port%%/*}
python3 - "$port" "$tok" <<'PY' || fail "a slow upload is not cut at --api-timeout"
import socket, sys, time
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=10)
s.sendall(("PUT /api/v1/machines/slow/files/f HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer %s\r\n"
           "Content-Length: 500\r\n\r\n" % sys.argv[2]).encode())
t0 = time.time()
got = b""
try:
    for _ in range(8):
        s.sendall(b"x")
        time.sleep(0.5)
    got = s.recv(4096)
except OSError:
    pass
assert time.time() - t0 < 6 and got == b"", got
PY
[ "$(status "${http_url}m1.iso")" = 404 ] || fail "--require-image-token serves /m1.iso"
curl -sf -o "$w/m1.tok" "${http_url%/}$token_path" && cmp "$w/m1.tok" "$w/m1.want" \
  || fail "the token URL with --require-image-token"
[ "$(status "${http_url}src.iso")" = 200 ] || fail "the source's image needs no token"
grep -q 'PUT "/api/v1/machines/m1/files/big" - 413' "$w/api2.log.err" || fail "413 not logged"
stop "$http_pid"
[ "$(status "$api")" = 000 ] || fail "the server did not stop"
start_http "$w/off.log" "$w/src.iso" "${dates[@]}" --edits-dir "$w/api"
for m in GET PUT DELETE; do
  [ "$(status -X $m "${auth[@]}" "${http_url}api/v1/machines/m1")" = 404 ] || fail "$m without --api-token-file"
done
[ "$(status "${http_url}${token_path#/}")" = 404 ] || fail "a token URL without the API"
curl -sf -o "$w/got" "${http_url}m1.iso" && cmp "$w/got" "$w/m1.want" || fail "m1 without the API"
stop "$http_pid"
ok "API: traversal in names and paths refused, edits naming other files refused, sizes and deadlines, --require-image-token, off without a token file"

# --- revoked under a download --------------------------------------------
start_http "$w/rv.log" "$w/src.iso" "${dates[@]}" --edits-dir "$w/api" --api-token-file "$w/token"
api="${http_url}api/v1/machines"
head -c 20000000 /dev/urandom > "$w/big.bin"
curl -sf "${auth[@]}" -T "$w/big.bin" "$api/rv/files/data/big.bin" > /dev/null || fail "PUT big.bin"
printf 'add /big.bin=data/big.bin\n' | curl -sf "${auth[@]}" -T - -o "$w/rv.json" "$api/rv" || fail "PUT rv"
"$editiso" write "$w/src.iso" -o "$w/rv.want" "${dates[@]}" --add /big.bin="$w/big.bin" || fail "write rv"
rv_token=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["token_path"])' "$w/rv.json")
curl -s --max-time 30 --limit-rate 2M -o "$w/rv.got" "${http_url%/}$rv_token" &
dl=$!
sleep 1.5
[ "$(status -X DELETE "${auth[@]}" "$api/rv")" = 200 ] || fail "DELETE rv"
wait $dl && fail "the download of a revoked machine was not cut"
size=$(stat -c %s "$w/rv.got")
[ "$size" -gt 0 ] && [ "$size" -lt "$(stat -c %s "$w/rv.want")" ] || fail "cut at $size bytes"
cmp -s "$w/rv.got" <(head -c "$size" "$w/rv.want") || fail "the cut download holds other bytes"
[ "$(status "${http_url}rv.iso")" = 404 ] && [ "$(status "${http_url%/}$rv_token")" = 404 ] \
  || fail "a deleted machine is served"
[ "$(status "${auth[@]}" "$api/rv")" = 404 ] && [ ! -e "$w/api/.api/rv" ] || fail "rv is left"
[ "$(status -X DELETE "${auth[@]}" "$api/rv")" = 404 ] || fail "DELETE twice"
ok "API: DELETE cuts a download in flight (a prefix of the image, never other bytes); then 404"

# --- kill -9 during uploads ----------------------------------------------
# A client stores machines one after another (a file, then the edits) and
# records each acknowledged one, while another sends an upload slowly; the
# server is killed. After a restart every acknowledged machine is there,
# and every machine there is whole (its image is the one its edits make).
python3 - "$api" "$tok" "$w/acked" "$port" > "$w/loop.out" 2>&1 <<'PY' &
import http.client, sys, time, urllib.parse
url, tok, acked = sys.argv[1], sys.argv[2], sys.argv[3]
u = urllib.parse.urlsplit(url)
h = {"Authorization": "Bearer " + tok}
for i in range(400):
    try:
        c = http.client.HTTPConnection(u.hostname, u.port, timeout=10)
        c.request("PUT", u.path + "/k%d/files/f.txt" % i, body=("machine %d\n" % i).encode() * 1000, headers=h)
        r = c.getresponse()
        r.read()
        assert r.status == 200, r.status
        c.request("PUT", u.path + "/k%d" % i, body=b"add /f.txt=f.txt\n", headers=h)
        r = c.getresponse()
        r.read()
        if r.status in (200, 201):
            with open(acked, "a") as f:
                f.write("k%d\n" % i)
    except (OSError, http.client.HTTPException) as e:
        print("stopped at", i, repr(e))
        break
PY
loop=$!
python3 - "$api" "$tok" > /dev/null 2>&1 <<'PY' &
import socket, sys, time, urllib.parse
u = urllib.parse.urlsplit(sys.argv[1])
s = socket.create_connection((u.hostname, u.port), timeout=10)
s.sendall(("PUT %s/slow HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer %s\r\nContent-Length: 100\r\n\r\nadd /f.txt=" % (u.path, sys.argv[2])).encode())
time.sleep(20)
PY
slow=$!
for ((i = 0; i < 100; ++i)); do [ "$(cat "$w/acked" 2>/dev/null | wc -l)" -ge 5 ] && break; sleep 0.1; done
kill -9 "$http_pid"; wait "$http_pid" 2>/dev/null
wait "$loop"
kill "$slow" 2>/dev/null; wait "$slow" 2>/dev/null
[ "$(wc -l < "$w/acked")" -ge 5 ] || fail "too few machines stored before the kill: $(cat "$w/loop.out")"
start_http "$w/k.log" "$w/src.iso" "${dates[@]}" --edits-dir "$w/api" --api-token-file "$w/token"
api="${http_url}api/v1/machines"
curl -sf "${auth[@]}" -o "$w/list.json" "$api" || fail "list after the restart"
python3 - "$w/list.json" "$w/acked" <<'PY' || fail "an acknowledged machine is missing"
import json, sys
have = {m["name"] for m in json.load(open(sys.argv[1]))["machines"]}
acked = set(open(sys.argv[2]).read().split())
assert acked <= have, acked - have
assert "slow" not in have
PY
for m in $(python3 -c 'import json,sys; print(" ".join(m["name"] for m in json.load(open(sys.argv[1]))["machines"]))' "$w/list.json"); do
  [ "$m" = m1 ] && continue
  yes "machine ${m#k}" | head -1000 > "$w/f.txt"
  "$editiso" write "$w/src.iso" -o "$w/k.want" "${dates[@]}" --add /f.txt="$w/f.txt" > /dev/null || fail "write $m"
  curl -sf -o "$w/k.got" "${http_url}$m.iso" && cmp -s "$w/k.got" "$w/k.want" || fail "$m is not whole"
done
# The killed server's uploads are gone; the running one has its own place.
[ "$(ls -A "$w/api/.api/.incoming" | wc -l)" = 1 ] && [ -z "$(find "$w/api/.api/.incoming" -type f ! -name .lock)" ] \
  || fail "an interrupted upload was left: $(find "$w/api/.api/.incoming")"
ok "API: kill -9 during uploads loses no acknowledged machine and leaves none half made"

# A replica starting on the same directory leaves a running server's
# upload alone.
python3 - "$api" "$tok" > "$w/replica.out" 2>&1 <<'PY' &
import socket, sys, time, urllib.parse
u = urllib.parse.urlsplit(sys.argv[1])
s = socket.create_connection((u.hostname, u.port), timeout=10)
s.sendall(("PUT %s/rep/files/f HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer %s\r\n"
           "Content-Length: 10\r\n\r\nhalf." % (u.path, sys.argv[2])).encode())
time.sleep(2)
s.sendall(b"done\n")
r = s.recv(4096)
assert r.startswith(b"HTTP/1.1 200 "), r
PY
up=$!
sleep 0.5
first_pid=$http_pid
start_http "$w/replica.log" "$w/src.iso" "${dates[@]}" --edits-dir "$w/api" --api-token-file "$w/token"
wait $up || fail "a replica's start removed a running server's upload: $(cat "$w/replica.out")"
stop "$http_pid"
http_pid=$first_pid
ok "API: a replica starting on the same directory leaves a running server's uploads alone"
stop "$http_pid"

# --- a boot from a token URL ----------------------------------------------
# What a BMC does: qemu's curl driver boots the machine's image from its
# token URL alone (the only one it is served at), made from the second
# source, whose isolinux.cfg includes the /marker.cfg the API added.
need qemu-system-x86_64
tag=$RANDOM$RANDOM
make_ca "$w/pki"
start_http "$w/boot.log" "${dates[@]}" --source a="$w/a.iso" --source b="$w/b.iso" --edits-dir "$w/api" \
  --api-token-file "$w/token" --require-image-token \
  --tls-listen 127.0.0.1:0 --tls-cert "$w/pki/cert.pem" --tls-key "$w/pki/key.pem"
api="${http_url}api/v1/machines"
https_url=$(grep -m1 '^https://' "$w/boot.log") || fail "no https URL: $(cat "$w/boot.log")"
# The API over HTTPS: an upload through TLS, URLs that say https.
ca=(--cacert "$w/pki/ca.pem")
curl -sf "${ca[@]}" "${auth[@]}" -T "$w/big.bin" "${https_url}api/v1/machines/tls/files/big.bin" > /dev/null \
  || fail "PUT a file over HTTPS"
printf 'source b\nadd /big.bin=big.bin\n' | curl -sf "${ca[@]}" "${auth[@]}" -T - -o "$w/tls.json" \
  "${https_url}api/v1/machines/tls" || fail "PUT edits over HTTPS"
tls_path=$(python3 -c 'import json,sys; j=json.load(open(sys.argv[1])); assert j["token_url"].startswith("https://127.0.0.1:"), j; print(j["token_path"])' "$w/tls.json") \
  || fail "the URLs of a machine put over HTTPS: $(cat "$w/tls.json")"
"$editiso" write "$w/b.iso" -o "$w/tls.want" --add /big.bin="$w/big.bin" --file-date 2026-01-02T03:04:05Z \
  --date 2026-01-01T00:00:00Z || fail "write tls"
curl -sf "${ca[@]}" -o "$w/tls.got" "${https_url%/}$tls_path" && cmp "$w/tls.got" "$w/tls.want" \
  || fail "the token URL over HTTPS is not editiso write of the machine"
echo "say EDITISO-FLEET-$tag" > "$w/marker.cfg"
curl -sf "${auth[@]}" -T "$w/marker.cfg" "$api/bmc/files/marker.cfg" > /dev/null || fail "PUT marker.cfg"
printf 'source b\nadd /marker.cfg=marker.cfg\n' | curl -sf "${auth[@]}" -T - -o "$w/bmc.json" "$api/bmc" \
  || fail "PUT bmc"
bmc_path=$(python3 -c 'import json,sys; j=json.load(open(sys.argv[1])); assert j["source"] == "b" and j["token_required"]; print(j["token_path"])' "$w/bmc.json") \
  || fail "GET bmc: $(cat "$w/bmc.json")"
[ "$(status "${http_url}bmc.iso")" = 404 ] || fail "/bmc.iso is served without its token"
bash "$(dirname "$0")/../boot/qemuboot.sh" bios \
  "drive:file.driver=http,file.url=${http_url%/}$bmc_path,format=raw,media=cdrom,readonly=on" - \
  "EDITISO-FLEET-$tag" "$w/bmc.console" 120
rc=$?
[ $rc = 77 ] && exit 77
[ $rc = 0 ] || { cat "$w/bmc.console"; fail "qemu did not boot the token URL to its marker"; }
ok "the API over HTTPS; qemu boots a machine of the second source from its token URL"
