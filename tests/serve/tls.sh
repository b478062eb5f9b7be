#!/usr/bin/env bash
# editiso serve http over TLS, with certificates made now (a CA and a
# certificate for 127.0.0.1 it signed): HTTP and HTTPS at once (with
# --sendfile, which only HTTP can use) give the bytes editiso write writes and one entity tag; ranges; a client without
# the CA, one that offers only TLS 1.1 and one with only a cipher without
# forward secrecy are refused; a wrong key is a start-up error; SIGHUP
# loads a renewed certificate; handshakes that never end lose their slots
# at the head deadline; editiso reads this very server as an https
# upstream with --cacert; and qemu's https driver boots a machine's image
# under SeaBIOS to its marker.
#   tls.sh EDITISO TMPDIR
set -uo pipefail
source "$(dirname "$0")/lib.sh"
need genisoimage curl cmp openssl python3 ss
make_source
tag=$RANDOM$RANDOM
mkdir "$w/machines" "$w/live"
echo "say EDITISO-TLS-$tag" > "$w/machines/m1.cfg"
echo "add /marker.cfg=m1.cfg" > "$w/machines/m1.edits"
dates=(--date 2026-01-01T00:00:00Z --file-date 2026-01-02T03:04:05Z)
make_ca "$w/pki"
make_ca "$w/pki2" # a renewed certificate, from another CA
cp "$w/pki/cert.pem" "$w/pki/key.pem" "$w/live/"
"$editiso" write "$w/src.iso" -o "$w/m1.want" "${dates[@]}" --edits "$w/machines/m1.edits" \
  || fail "editiso write"
"$editiso" write "$w/src.iso" -o "$w/want.iso" "${dates[@]}" || fail "editiso write"

status() { curl -s -o /dev/null -w '%{http_code}' --max-time 10 "$@"; }
etag() { curl -sfI --max-time 10 "$@" | tr -d '\r' | sed -n 's/^etag: //Ip'; }

# --sendfile: the HTTP listener sends the source's runs with sendfile, the
# HTTPS one copies them through TLS.
start_http "$w/tls.log" "$w/src.iso" "${dates[@]}" --edits-dir "$w/machines" --sendfile \
  --tls-listen 127.0.0.1:0 --tls-cert "$w/live/cert.pem" --tls-key "$w/live/key.pem"
https_url=$(grep -m1 '^https://' "$w/tls.log") || fail "no https URL: $(cat "$w/tls.log")"
grep -qx "${https_url}m1.iso" "$w/tls.log" || fail "no https URL for m1"

boot=
if command -v qemu-system-x86_64 >/dev/null && [ -f "$isolinux_bin" ]; then
  # qemu's curl driver cannot be given a CA: it does not verify here.
  bash "$(dirname "$0")/../boot/qemuboot.sh" bios \
    "drive:file.driver=https,file.url=${https_url}m1.iso,file.sslverify=off,format=raw,media=cdrom,readonly=on" \
    - "EDITISO-TLS-$tag" "$w/boot.console" 120 &
  boot=$!
  pids+=("$boot")
fi

# --- bytes, ranges, entity tags over both listeners -------------------------
ca=(--cacert "$w/pki/ca.pem")
curl -sf "${ca[@]}" -o "$w/m1.tls" "${https_url}m1.iso" && cmp "$w/m1.tls" "$w/m1.want" \
  || fail "GET /m1.iso over HTTPS differs from editiso write"
curl -sf -o "$w/m1.http" "${http_url}m1.iso" && cmp "$w/m1.http" "$w/m1.want" \
  || fail "GET /m1.iso over HTTP differs from editiso write"
curl -sf "${ca[@]}" -o "$w/common.tls" "$https_url" && cmp "$w/common.tls" "$w/want.iso" \
  || fail "GET / over HTTPS differs from editiso write"
curl -sf "${ca[@]}" -r 30000-40000 -o "$w/r1" "${https_url}m1.iso" \
  && cmp "$w/r1" <(slice "$w/m1.want" 30000 10001) || fail "a range over HTTPS differs"
curl -sf "${ca[@]}" -r 0-99,200000-200099 -o "$w/r2" "${https_url}m1.iso" || fail "two ranges"
grep -aq "Content-Range: bytes 200000-200099/$(stat -c %s "$w/m1.want")" "$w/r2" \
  || fail "no second part over HTTPS"
# Two requests on one kept-alive TLS connection.
curl -sf "${ca[@]}" -o "$w/ka1" "${https_url}m1.iso" -o "$w/ka2" "${https_url}m1.iso" \
  -w '%{num_connects}\n' > "$w/ka.n" && cmp "$w/ka1" "$w/m1.want" && cmp "$w/ka2" "$w/m1.want" \
  || fail "two GETs on one HTTPS connection"
[ "$(awk '{ n += $1 } END { print n }' "$w/ka.n")" = 1 ] || fail "curl made $(cat "$w/ka.n") connections for two GETs"
t1=$(etag "${ca[@]}" "${https_url}m1.iso"); t2=$(etag "${http_url}m1.iso")
[ -n "$t1" ] && [ "$t1" = "$t2" ] || fail "HTTPS and HTTP give other entity tags: $t1 $t2"
ok "HTTPS and HTTP at once: images and ranges as editiso write writes them, one entity tag"

# --- refusals ---------------------------------------------------------------
curl -s -o /dev/null "${https_url}m1.iso"; rc=$?
[ $rc = 60 ] || fail "curl without the CA: exit $rc, not 60 (certificate not verified)"
# (the server's alerts, not the client's own refusals)
{ curl -sS "${ca[@]}" --tlsv1.1 --tls-max 1.1 -o /dev/null "$https_url" 2>&1; true; } \
  | grep -q 'alert protocol version' || fail "TLS 1.1 is not refused by the server"
[ "$(status "${ca[@]}" --tls-max 1.2 "$https_url")" = 200 ] || fail "TLS 1.2 is not served"
{ curl -sS "${ca[@]}" --tls-max 1.2 --ciphers AES128-SHA256 -o /dev/null "$https_url" 2>&1; true; } \
  | grep -q 'alert handshake failure' || fail "a cipher without forward secrecy is not refused"
curl -s "${ca[@]}" "${https_url}metrics" | grep -Eq '^editiso_tls_handshake_failures_total [1-9]' \
  || fail "the refused handshakes are not counted"
"$editiso" serve http "$w/src.iso" --listen 127.0.0.1:0 --tls-cert "$w/pki/cert.pem" \
  --tls-key "$w/pki2/key.pem" > /dev/null 2> "$w/wrongkey.err" && fail "a wrong key is served"
grep -q 'not the key of the certificate' "$w/wrongkey.err" || fail "wrong key: $(cat "$w/wrongkey.err")"
echo junk > "$w/junk.pem"
"$editiso" serve http "$w/src.iso" --listen 127.0.0.1:0 --tls-cert "$w/junk.pem" \
  --tls-key "$w/pki/key.pem" > /dev/null 2> "$w/junk.err" && fail "a junk certificate is served"
[ "$(wc -l < "$w/junk.err")" = 1 ] && grep -q -- '--tls-cert .*junk.pem' "$w/junk.err" \
  || fail "junk certificate: $(cat "$w/junk.err")"
ok "refused: a client without the CA, TLS 1.1, a cipher without forward secrecy; a wrong key or a junk certificate at start"

# --- SIGHUP loads a renewed certificate ------------------------------------
cp "$w/pki2/cert.pem" "$w/pki2/key.pem" "$w/live/"
[ "$(status --cacert "$w/pki2/ca.pem" "$https_url")" = 000 ] || fail "the new certificate before SIGHUP"
kill -HUP "$http_pid"
for ((i = 0; i < 50; ++i)); do
  [ "$(status --cacert "$w/pki2/ca.pem" "$https_url")" = 200 ] && break
  sleep 0.1
done
[ "$(status --cacert "$w/pki2/ca.pem" "$https_url")" = 200 ] || fail "SIGHUP did not load the new certificate"
[ "$(status "${ca[@]}" "$https_url")" = 000 ] || fail "the old certificate is still served"
echo junk > "$w/live/cert.pem"
kill -HUP "$http_pid"; sleep 0.3
[ "$(status --cacert "$w/pki2/ca.pem" "$https_url")" = 200 ] || fail "a junk renewal took the certificate away"
grep -q 'certificate in use is kept' "$w/tls.log.err" || fail "a junk renewal is not reported"
ok "SIGHUP loads a renewed certificate and keeps the one in use when the new one is junk"

# --- an https upstream: this very server, read with --cacert -----------------
"$editiso" write "${https_url}src.iso" -o "$w/up.iso" --cacert "$w/pki2/ca.pem" "${dates[@]}" \
  || fail "editiso write from the https upstream"
"$editiso" write "$w/want.iso" -o "$w/up.want" "${dates[@]}" || fail "editiso write of want.iso"
cmp "$w/up.iso" "$w/up.want" || fail "write from the https upstream differs from write of its file"
"$editiso" write "${https_url}src.iso" -o "$w/up.no" "${dates[@]}" 2> "$w/up.err" \
  && fail "an https upstream is read without its CA"
[ "$(wc -l < "$w/up.err")" = 1 ] || fail "upstream without the CA: $(cat "$w/up.err")"
start_http "$w/up.log" "${https_url}m1.iso" --cacert "$w/pki2/ca.pem" "${dates[@]}"
"$editiso" write "$w/m1.want" -o "$w/upm1.want" "${dates[@]}" || fail "editiso write of m1.want"
curl -sf -o "$w/upm1.got" "$http_url" && cmp "$w/upm1.got" "$w/upm1.want" \
  || fail "serve http over the https upstream differs from write of its file"
ok "an https upstream served by editiso itself: write and serve http read it with --cacert"

# --- all at once: a source read from this https upstream, the machine API
# with its token, HTTPS -------------------------------------------------------
head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n' > "$w/token"
auth=(-H "Authorization: Bearer $(cat "$w/token")")
mkdir "$w/fleet"
start_http "$w/fleet.log" --source debian="${https_url}src.iso" --cacert "$w/pki2/ca.pem" \
  "${dates[@]}" --edits-dir "$w/fleet" --api-token-file "$w/token" \
  --tls-cert "$w/pki/cert.pem" --tls-key "$w/pki/key.pem"
api="${http_url}api/v1/machines"
echo 'kickstart of m2' > "$w/ks.cfg"
curl -sf "${ca[@]}" "${auth[@]}" -T "$w/ks.cfg" -o /dev/null "$api/m2/files/ks.cfg" || fail "PUT a file over HTTPS"
printf 'kickstart ks.cfg\n' | curl -sf "${ca[@]}" "${auth[@]}" -T - -o /dev/null "$api/m2" \
  || fail "PUT the edits over HTTPS"
curl -sf "${ca[@]}" "${auth[@]}" -o "$w/m2.json" "$api/m2" || fail "GET the machine over HTTPS"
python3 -c 'import json,sys; u = json.load(open(sys.argv[1]))["url"]; assert u == sys.argv[2], u' \
  "$w/m2.json" "${http_url}m2.iso" || fail "the API's image URL: $(cat "$w/m2.json")"
"$editiso" write "$w/want.iso" -o "$w/m2.want" "${dates[@]}" --kickstart "$w/ks.cfg" || fail "write m2"
curl -sf "${ca[@]}" -o "$w/m2.got" "${http_url}m2.iso" && cmp "$w/m2.got" "$w/m2.want" \
  || fail "/m2.iso over an https upstream differs from editiso write of its edits"
ok "--source debian=https://... --edits-dir --api-token-file --tls-cert --tls-key: a machine put through the API is editiso write's image"

# --- handshakes that never end lose their slots ------------------------------
# As many connections as the server takes, from addresses of their own, each
# sending a TLS record header and then one byte of it every 0.2 s.
start_http "$w/hs.log" "$w/src.iso" "${dates[@]}" --tls-cert "$w/pki/cert.pem" \
  --tls-key "$w/pki/key.pem" --max-connections 16 --head-timeout 2 --threads 2
port=${http_url#https://127.0.0.1:}; port=${port%%/*}
python3 - "$port" > "$w/hs.out" <<'PY' &
import socket, sys, time
port = int(sys.argv[1])
socks = []
for k in range(16):
    s = socket.socket()
    s.bind(("127.0.2.%d" % (2 + k), 0))
    s.connect(("127.0.0.1", port))
    s.send(b"\x16\x03\x01\x02\x00")
    s.setblocking(False)
    socks.append(s)
closed, end = set(), time.time() + 6
while time.time() < end and len(closed) < len(socks):
    for k, s in enumerate(socks):
        if k in closed:
            continue
        try:
            if not s.recv(4096):
                closed.add(k)
                continue
        except BlockingIOError:
            pass
        except OSError:
            closed.add(k)
            continue
        try:
            s.send(b"\x01")
        except OSError:
            closed.add(k)
    time.sleep(0.2)
print(len(closed))
PY
flood=$!
pids+=("$flood")
for ((i = 0; i < 50; ++i)); do
  [ "$(ss -Htn state established "( sport = :$port )" | wc -l)" -ge 16 ] && break
  sleep 0.1
done
[ "$(ss -Htn state established "( sport = :$port )" | wc -l)" -ge 16 ] || fail "the flood is not in place"
[ "$(status "${ca[@]}" "$http_url")" = 000 ] || fail "a client is served past the cap: the flood holds no slots"
sleep 2.5
curl -sf "${ca[@]}" --max-time 10 -o "$w/hs.got" "$http_url" && cmp "$w/hs.got" "$w/want.iso" \
  || fail "after the head deadline a client is still not served"
wait "$flood"
[ "$(cat "$w/hs.out")" = 16 ] || fail "the server closed $(cat "$w/hs.out") of 16 endless handshakes"
ok "16 handshakes that never end fill the server's cap, lose their slots at the head deadline, and a client is served"

if [ -n "$boot" ]; then
  wait "$boot"; rc=$?
  if [ $rc != 0 ]; then
    echo "--- console"; cat "$w/boot.console"; echo "--- qemu"; cat "$w/boot.console.qemu"
    fail "qemu did not boot /m1.iso over HTTPS to its marker"
  fi
  ok "qemu's https driver boots /m1.iso under SeaBIOS to its marker"
fi
