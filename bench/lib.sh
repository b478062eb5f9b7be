# Shared by the benchmark scripts (sourced after `set -euo pipefail`).

# benchbuild DEFAULT TARGET...: builds the targets in Release from the
# project's root (the current directory afterwards), in $BUILD_DIR or else
# DEFAULT, and sets build to that directory.
benchbuild() {
  cd "$(dirname "${BASH_SOURCE[0]}")/.."
  build=${BUILD_DIR:-$1}
  shift
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j6 --target "$@" >/dev/null
}

# benchwork: sets work to a scratch directory removed when the script exits.
benchwork() {
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
}

# payloadsource MIB: masters $work/src.iso (Rock Ridge and Joliet) from
# $work/tree, given a 2048-byte no-emulation boot image isolinux/boot.img
# and MIB MiB of random bytes pool/payload.bin beside what it holds.
payloadsource() {
  mkdir -p "$work/tree/isolinux" "$work/tree/pool"
  head -c 2048 /dev/urandom > "$work/tree/isolinux/boot.img"
  head -c "$(($1 << 20))" /dev/urandom > "$work/tree/pool/payload.bin"
  genisoimage -quiet -R -J -o "$work/src.iso" -b isolinux/boot.img -no-emul-boot "$work/tree"
}

# calc EXPRESSION: awk's value of it. seconds COMMAND...: how long it runs
# (its output dropped). best COMMAND...: the shortest of three runs.
calc() { awk "BEGIN { print $1 }"; }
seconds() { local t0 t1; t0=$(date +%s.%N); "$@" >/dev/null; t1=$(date +%s.%N); calc "$t1 - $t0"; }
best() {
  local b= s
  for _ in 1 2 3; do
    s=$(seconds "$@")
    if [ -z "$b" ] || [ "$(calc "$s < $b")" = 1 ]; then b=$s; fi
  done
  echo "$b"
}

# freeport: a TCP port of 127.0.0.1 free now.
freeport() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# nginx_conf PORT ROOT WORKERS [LISTEN-FLAGS [SERVER-LINES]]: writes
# $work/nginx.conf, nginx with WORKERS workers serving ROOT on
# 127.0.0.1:PORT (LISTEN-FLAGS after the port, "ssl" say, and SERVER-LINES
# in its server block) with sendfile, no access log, its files in $work.
nginx_conf() {
  mkdir -p "$work/tmp"
  cat > "$work/nginx.conf" <<CONF
daemon off;
worker_processes $3;
pid $work/nginx.pid;
error_log $work/nginx.err;
$( [ "$(id -u)" = 0 ] && echo "user root;" )
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on; tcp_nopush on; keepalive_requests 1000000;
  client_body_temp_path $work/tmp; proxy_temp_path $work/tmp; fastcgi_temp_path $work/tmp;
  uwsgi_temp_path $work/tmp; scgi_temp_path $work/tmp;
  server { listen 127.0.0.1:$1 ${4:-}; root $2; disable_symlinks off; ${5:-} }
}
CONF
}

# whole URLPATTERN N [CURL-OPTION...]: aggregate MB/s of N curl clients
# each fetching $size bytes once (URLPATTERN's %d is a random machine of
# 100); waits for those clients, not for the servers $ngx and $srv.
whole() {
  local url=$1 n=$2 start end i
  shift 2
  start=$(date +%s.%N)
  for ((i = 0; i < n; ++i)); do
    curl -sf "$@" -o /dev/null "$(printf "$url" $((RANDOM % 100)))" &
  done
  wait $(jobs -p | grep -v -e "^$ngx\$" -e "^$srv\$") 2>/dev/null || true
  end=$(date +%s.%N)
  python3 -c "print(round($n * $size / ($end - $start) / 1e6))"
}
