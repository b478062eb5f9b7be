#!/usr/bin/env bash
# Three replicas of editiso serve http (same source, same edits directory,
# HTTPS only, certificates made now) behind HAProxy (its configuration
# written here: HTTP and HTTPS in front, HTTPS to the replicas with the CA
# verified, health checks on /healthz), and an nginx slice cache in front
# of HAProxy:
#   - the replicas give the same entity tag and bytes for a machine, as
#     editiso write writes them;
#   - qemu boots the machine's image through the balancer, under SeaBIOS as
#     a CD and under OVMF as a disk (each range may come from any replica);
#   - the replica serving a download is killed mid-way, and curl resumes
#     through the balancer with Range and If-Range: the file is the image;
#   - nginx's slice cache gives the same bytes and entity tag, from the
#     replicas the first time and from its cache the second.
#   replicas.sh EDITISO TMPDIR
set -uo pipefail
source "$(dirname "$0")/../upstream/lib.sh" # serve/lib.sh, free_port, wait_port, make_ca
need haproxy nginx curl cmp qemu-system-x86_64
mkdir "$w/extra"
head -c 40000000 /dev/urandom > "$w/extra/payload.bin" # more than the sockets' buffers hold
bash "$(dirname "$0")/../hybrid/build.sh" debian "$w/src.iso" "$w/extra" || exit $?
tag=$RANDOM$RANDOM
mkdir "$w/machines"
echo "set marker=M1-$tag" > "$w/machines/m1.cfg"
echo "say HYBRID-MARKER-M1-$tag" > "$w/machines/m1.slx"
printf 'add /MARKER.CFG=m1.cfg\nadd /MARKER.SLX=m1.slx\n' > "$w/machines/m1.edits"
# No dates on the command line: each replica dates the added entries by
# their newest input, the same for all.
touch -d '2026-02-03 04:05:06 UTC' "$w/src.iso" "$w/machines"/*
"$editiso" write "$w/src.iso" -o "$w/m1.want" --file-date 2026-02-03T04:05:06Z \
  --edits "$w/machines/m1.edits" || fail "editiso write"
make_ca "$w/pki"
ca=(--cacert "$w/pki/ca.pem")
cat "$w/pki/cert.pem" "$w/pki/key.pem" > "$w/pki/haproxy.pem"

# --- the replicas -------------------------------------------------------------
declare -a rpid rport
for r in 0 1 2; do
  start_http "$w/r$r.log" "$w/src.iso" --edits-dir "$w/machines" \
    --tls-cert "$w/pki/cert.pem" --tls-key "$w/pki/key.pem"
  rpid[$r]=$http_pid
  p=${http_url#https://127.0.0.1:}; rport[$r]=${p%%/*}
done
etags=()
for r in 0 1 2; do
  curl -sf "${ca[@]}" -o "$w/r$r.got" "https://127.0.0.1:${rport[$r]}/m1.iso" \
    && cmp "$w/r$r.got" "$w/m1.want" || fail "replica $r differs from editiso write"
  etags+=("$(curl -sfI "${ca[@]}" "https://127.0.0.1:${rport[$r]}/m1.iso" | tr -d '\r' | sed -n 's/^etag: //Ip')")
done
[ -n "${etags[0]}" ] && [ "${etags[0]}" = "${etags[1]}" ] && [ "${etags[1]}" = "${etags[2]}" ] \
  || fail "the replicas give other entity tags: ${etags[*]}"
etag=${etags[0]}
ok "three replicas give one entity tag ($etag) and editiso write's bytes"

# --- HAProxy in front -----------------------------------------------------------
hp=$(free_port) hps=$(free_port)
cat > "$w/haproxy.cfg" <<CFG
global
  maxconn 512
  hard-stop-after 1s
defaults
  mode http
  timeout connect 2s
  timeout client 30s
  timeout server 30s
  retries 3
  option redispatch
frontend images
  bind 127.0.0.1:$hp
  bind 127.0.0.1:$hps ssl crt $w/pki/haproxy.pem
  default_backend replicas
backend replicas
  balance roundrobin
  option httpchk GET /healthz
  http-check expect status 200
  default-server ssl verify required ca-file $w/pki/ca.pem check inter 300ms fall 1 rise 2
  server r0 127.0.0.1:${rport[0]}
  server r1 127.0.0.1:${rport[1]}
  server r2 127.0.0.1:${rport[2]}
CFG
haproxy -c -f "$w/haproxy.cfg" > "$w/haproxy.check" 2>&1 || { cat "$w/haproxy.check"; fail "haproxy -c"; }
haproxy -db -f "$w/haproxy.cfg" > "$w/haproxy.log" 2>&1 &
haproxy_pid=$!
pids+=("$haproxy_pid")
wait_port "$hp" "$haproxy_pid" && wait_port "$hps" "$haproxy_pid" \
  || { cat "$w/haproxy.log"; fail "haproxy did not start"; }
lb=http://127.0.0.1:$hp lbs=https://127.0.0.1:$hps
for ((i = 0; i < 50; ++i)); do # the first checks
  [ "$(curl -s -o /dev/null -w '%{http_code}' "$lb/healthz")" = 200 ] && break
  sleep 0.1
done
for ((i = 0; i < 3; ++i)); do # round robin: each replica once
  curl -sf -o "$w/lb$i" "$lb/m1.iso" && cmp "$w/lb$i" "$w/m1.want" || fail "GET through HAProxy differs"
done
for r in 0 1 2; do
  grep -q 'GET "/m1.iso" - 200 ' "$w/r$r.log.err" || fail "replica $r served nothing through HAProxy"
done
ok "HAProxy (HTTPS to the replicas, health checks on /healthz) serves the image from each replica"

# --- a replica killed mid-download; the client resumes -------------------------------
size=$(stat -c %s "$w/m1.want")
curl -s "${ca[@]}" --limit-rate 500K -o "$w/resumed" "$lbs/m1.iso" 2> "$w/cut.err" & client=$!
pids+=("$client")
# sent R: the body bytes replica R has sent (HAProxy keeps idle connections
# to every replica: what tells the one serving the download is its bytes).
sent() {
  curl -sf "${ca[@]}" "https://127.0.0.1:${rport[$1]}/metrics" | awk '$1 == "editiso_bytes_sent_total" { print $2 }'
}
declare -a before
victim=
for ((i = 0; i < 20; ++i)); do
  for r in 0 1 2; do before[$r]=$(sent $r); done
  sleep 0.3
  for r in 0 1 2; do [ "$(sent $r)" -gt "${before[$r]}" ] && victim=$r; done
  [ -n "$victim" ] && break
done
[ -n "$victim" ] || fail "no replica serves the download"
kill -9 "${rpid[$victim]}"; wait "${rpid[$victim]}" 2>/dev/null
wait "$client"; rc=$?
got=$(stat -c %s "$w/resumed")
[ "$rc" != 0 ] && [ "$got" -gt 0 ] && [ "$got" -lt "$size" ] \
  || fail "the download was not cut by the kill: curl exit $rc, $got of $size bytes"
code=$(curl -s "${ca[@]}" -C - -H "If-Range: $etag" -o "$w/resumed" -w '%{http_code}' "$lbs/m1.iso")
[ "$code" = 206 ] || fail "the resumed download got $code, not 206"
cmp "$w/resumed" "$w/m1.want" || fail "the resumed download differs from editiso write"
ok "replica $victim killed after $got of $size bytes; curl -C - with If-Range resumes through HAProxy: the image"

# --- qemu boots through the balancer -------------------------------------------------
qemuboot=$(dirname "$0")/../boot/qemuboot.sh
bash "$qemuboot" bios "drive:file.driver=http,file.url=$lb/m1.iso,format=raw,media=cdrom,readonly=on" - \
  "HYBRID-MARKER-M1-$tag" "$w/bios.console" 120 & bios=$!
bash "$qemuboot" ovmf "drive:file.driver=http,file.url=$lb/m1.iso,format=raw,media=disk,snapshot=on" - \
  "HYBRID-MARKER-M1-$tag" "$w/ovmf.console" 150 'Shell>' & ovmf=$!
pids+=("$bios" "$ovmf")

# --- nginx's slice cache in front --------------------------------------------------
d=$w/nginx
mkdir -p "$d/tmp" "$d/cache"
np=$(free_port)
cat > "$d/nginx.conf" <<CONF
$(nginx_head "$d" 1)
http {
  log_format cache '\$upstream_cache_status \$slice_range';
  access_log $d/access.log cache;
  log_subrequest on; # a line per slice
$(nginx_temps "$d")
  proxy_cache_path $d/cache levels=1 keys_zone=images:1m max_size=256m;
  server {
    listen 127.0.0.1:$np;
    location / {
      slice 1m;
      proxy_cache images;
      proxy_cache_key \$uri\$slice_range;
      proxy_set_header Range \$slice_range;
      proxy_cache_valid 200 206 1h;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_pass $lb;
    }
  }
}
CONF
nginx -c "$d/nginx.conf" > "$d/stdout" 2>&1 &
nginx_pid=$!
pids+=("$nginx_pid")
wait_port "$np" "$nginx_pid" || { cat "$d/error.log"; fail "nginx did not start"; }
cache=http://127.0.0.1:$np
for pass in 1 2; do
  curl -sf -D "$w/h$pass" -o "$w/c$pass" "$cache/m1.iso" && cmp "$w/c$pass" "$w/m1.want" \
    || fail "GET through the slice cache differs (pass $pass)"
  t=$(tr -d '\r' < "$w/h$pass" | sed -n 's/^etag: //Ip')
  [ "$t" = "$etag" ] || fail "the slice cache gives entity tag '$t', not $etag (pass $pass)"
  curl -sf -r 1500000-2600000 -o "$w/cr$pass" "$cache/m1.iso" \
    && cmp "$w/cr$pass" <(slice "$w/m1.want" 1500000 1100001) || fail "a range through the slice cache differs"
done
grep -qx 'MISS bytes=1048576-2097151' "$d/access.log" && grep -qx 'HIT bytes=1048576-2097151' "$d/access.log" \
  || fail "the slice cache did not cache the second slice: $(sort "$d/access.log" | uniq -c)"
ok "nginx's slice cache in front gives the same bytes and entity tag, the second time from its cache"

for t in bios ovmf; do
  wait "${!t}"; rc=$?
  [ $rc = 77 ] && { echo "skipped: the $t boot (qemuboot.sh: 77)"; continue; }
  if [ $rc != 0 ]; then
    echo "--- console"; cat "$w/$t.console"; echo "--- qemu"; cat "$w/$t.console.qemu"
    fail "qemu under $t did not boot the image through HAProxy to its marker"
  fi
  ok "qemu under $t boots the machine's image through HAProxy to its marker"
done
