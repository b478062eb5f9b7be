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
mkdir -p "$work/www"
payloadsource "$mib"
ln -s "$work/src.iso" "$work/www/src.iso"
size=$(stat -c %s "$work/src.iso")
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 \
  -addext subjectAltName=IP:127.0.0.1 -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null

nport=$(freeport)
nginx_conf "$nport" "$work/www" "$threads" ssl \
  "ssl_certificate $work/cert.pem; ssl_certificate_key $work/key.pem;"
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

printf '%-44s %10s %10s %7s\n' "workload (one run, loopback)" "editiso" "baseline" "ratio"
row() { printf '%-44s %10s %10s %7s\n' "$1" "$2" "$3" "$(python3 -c "print('%.2f' % ($2 / $3))")"; }
for n in 1 8 32; do
  row "HTTPS whole image, $n clients (MB/s; nginx)" "$(whole "${tls}src.iso" $n --cacert "$work/cert.pem")" \
    "$(whole "https://127.0.0.1:$nport/src.iso" $n --cacert "$work/cert.pem")"
done
for n in 1 8 32; do
  row "HTTPS / HTTP, $n clients (MB/s; editiso HTTP)" "$(whole "${tls}src.iso" $n --cacert "$work/cert.pem")" \
    "$(whole "${plain}src.iso" $n)"
done
