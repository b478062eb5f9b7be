# Shared by the upstream tests: the serve tests' helpers (a source image,
# editiso's servers, cleanup by process id) and the upstreams they read:
# nginx with its own configuration, pid file and logs in the work
# directory, and python upstreams, each on a free loopback port.
#   source lib.sh EDITISO TMPDIR
source "$(dirname "${BASH_SOURCE[0]}")/../serve/lib.sh"
here=$(dirname "${BASH_SOURCE[0]}")

# free_port: a TCP port of 127.0.0.1 free at this moment.
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# wait_port PORT PID: waits until something listens on PORT while PID lives.
wait_port() {
  for ((i = 0; i < 100; ++i)); do
    kill -0 "$2" 2>/dev/null || return 1
    python3 -c "import socket; socket.create_connection(('127.0.0.1', $1), 1)" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# nginx_head DIR WORKERS: the lines that open a configuration of nginx run
# from DIR with WORKERS workers: in the foreground, its pid file and error
# log in DIR.
nginx_head() {
  echo "daemon off;"
  echo "worker_processes $2;"
  echo "pid $1/nginx.pid;"
  echo "error_log $1/error.log;"
  [ "$(id -u)" = 0 ] && echo "user root;"
  echo "events { worker_connections 256; }"
}

# nginx_temps DIR: the http block's temporary paths, under DIR/tmp.
nginx_temps() {
  local t
  for t in client_body proxy fastcgi uwsgi scgi; do echo "  ${t}_temp_path $1/tmp/${t#client_};"; done
}

# start_nginx ROOT [CERTDIR]: nginx serving ROOT over HTTP with sendfile
# (and over HTTPS with CERTDIR's certificate); /moved/NAME redirects (302)
# to /NAME. Sets nginx_pid, nginx_url (http://127.0.0.1:PORT/) and
# nginx_https (when CERTDIR is given).
start_nginx() {
  local root certs=${2:-} d
  root=$(realpath "$1") d=$(realpath "$w")/nginx
  [ -n "$certs" ] && certs=$(realpath "$certs")
  mkdir -p "$d/tmp"
  for ((try = 0; try < 10; ++try)); do
    local port tls=""
    port=$(free_port)
    if [ -n "$certs" ]; then
      local sport; sport=$(free_port)
      tls="server { listen 127.0.0.1:$sport ssl; root $root;
                    ssl_certificate $certs/cert.pem; ssl_certificate_key $certs/key.pem; }"
    fi
    cat > "$d/nginx.conf" <<CONF
$(nginx_head "$d" 2)
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  default_type application/octet-stream;
$(nginx_temps "$d")
  server {
    listen 127.0.0.1:$port;
    root $root;
    location /moved/ { rewrite ^/moved/(.*)\$ /\$1 redirect; }
  }
  $tls
}
CONF
    nginx -p "$d" -c "$d/nginx.conf" -e "$d/error.log" &
    nginx_pid=$!
    if wait_port "$port" "$nginx_pid" && { [ -z "$certs" ] || wait_port "$sport" "$nginx_pid"; }; then
      pids+=("$nginx_pid")
      nginx_url=http://127.0.0.1:$port/
      [ -n "$certs" ] && nginx_https=https://127.0.0.1:$sport/
      return 0
    fi
    kill "$nginx_pid" 2>/dev/null; wait "$nginx_pid" 2>/dev/null
    grep -q 'Address already in use' "$d/error.log" || { cat "$d/error.log"; fail "nginx did not start"; }
  done
  fail "no free port for nginx"
}

# start_py LOG PORT ARGS...: a python upstream (ARGS to python3) on PORT;
# sets py_pid.
start_py() {
  local log=$1 port=$2; shift 2
  python3 "$@" > "$log" 2>&1 &
  py_pid=$!
  pids+=("$py_pid")
  wait_port "$port" "$py_pid" || { cat "$log"; fail "the python upstream did not start"; }
}
