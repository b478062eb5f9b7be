#!/usr/bin/env bash
# editiso serve http over HTTPS against nginx over HTTPS (the same
# certificate, as many workers as the server has threads, sendfile on,
# which TLS cannot use either) serving the source file, in one run on
# loopback: 1, 8 and 32 clients each fetching the whole image with curl;
# and editiso's own HTTP in the same run, for what TLS costs it. Prints
# each ratio to nginx's figure of the same run.
#   bash bench/https.sh [SOURCE_MIB]
set -euo pipefail
. "$(dirname "$0")/lib.sh"
benchbuild build-bench editiso
benchwork
editiso=${EDITISO:-$build/tools/editiso/editiso} # EDITISO=another build to compare
mib=${1:-256}
threads=4
mkdir -p "$work/tree/isolinux" "$work/tree/pool" "$work/www" "$work/tmp"
head -c 2048 /dev/urandom > "$work/tree/isolinux/boot.img"
head -c "$((mib << 20))" /dev/urandom > "$work/tree/pool/payload.bin"
genisoimage -quiet -R -J -o "$work/src.iso" -b isolinux/boot.img -no-emul-boot "$work/tree"
ln -s "$work/src.iso" "$work/www/src.iso"
size=$(stat -c %s "$work/src.iso")
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 \
  -addext subjectAltName=IP:127.0.0.1 -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null

freeport() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
nport=$(freeport)
cat > "$work/nginx.conf" <<CONF
daemon off;
worker_processes $threads;
pid $work/nginx.pid;
error_log $work/nginx.err;
$( [ "$(id -u)" = 0 ] && echo "user root;" )
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on; tcp_nopush on; keepalive_requests 1000000;
  client_body_temp_path $work/tmp; proxy_temp_path $work/tmp; fastcgi_temp_path $work/tmp;
  uwsgi_temp_path $work/tmp; scgi_temp_path $work/tmp;
  server {
    listen 127.0.0.1:$nport ssl; root $work/www; disable_symlinks off;
    ssl_certificate $work/cert.pem; ssl_certificate_key $work/key.pem;
  }
}
CONF
nginx -c "$work/nginx.conf" -p "$work" & ngx=$!
"$editiso" serve http "$work/src.iso" --threads $threads --listen 127.0.0.1:0 \
  --tls-listen 127.0.0.1:0 --tls-cert "$work/cert.pem" --tls-key "$work/key.pem" \
  --access-log /dev/null > "$work/urls" 2> "$work/serve.err" &
srv=$!
trap 'kill $ngx $srv 2>/dev/null; wait $ngx $srv 2>/dev/null; rm -rf "$work"' EXIT
for ((i = 0; i < 100; ++i)); do
  [ -s "$work/urls" ] && curl -sf --cacert "$work/cert.pem" -o /dev/null "https://127.0.0.1:$nport/src.iso" && break
  sleep 0.1
done
plain=$(grep -m1 '^http://' "$work/urls") tls=$(grep -m1 '^https://' "$work/urls")
curl -sf --cacert "$work/cert.pem" -o /dev/null "${tls}src.iso"

# whole URL N: aggregate MB/s of N clients each fetching URL once.
whole() {
  local start end i
  start=$(date +%s.%N)
  for ((i = 0; i < $2; ++i)); do
    curl -sf --cacert "$work/cert.pem" -o /dev/null "$1" &
  done
  wait $(jobs -p | grep -v -e "^$ngx\$" -e "^$srv\$") 2>/dev/null || true
  end=$(date +%s.%N)
  python3 -c "print(round($2 * $size / ($end - $start) / 1e6))"
}
printf '%-44s %10s %10s %7s\n' "workload (one run, loopback)" "editiso" "baseline" "ratio"
row() { printf '%-44s %10s %10s %7s\n' "$1" "$2" "$3" "$(python3 -c "print('%.2f' % ($2 / $3))")"; }
for n in 1 8 32; do
  row "HTTPS whole image, $n clients (MB/s; nginx)" "$(whole "${tls}src.iso" $n)" \
    "$(whole "https://127.0.0.1:$nport/src.iso" $n)"
done
for n in 1 8 32; do
  row "HTTPS / HTTP, $n clients (MB/s; editiso HTTP)" "$(whole "${tls}src.iso" $n)" \
    "$(whole "${plain}src.iso" $n)"
done
