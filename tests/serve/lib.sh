# Shared by the serve tests: the tools they need, a source image, and the
# servers started on loopback and killed by their own process ids.
#   source lib.sh EDITISO TMPDIR
editiso=$1
w=$(mktemp -d "$2/serve.XXXXXX")
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
  [ -n "${KEEP:-}" ] || rm -rf "$w"
}
trap cleanup EXIT

source "$(dirname "${BASH_SOURCE[0]}")/../editiso/fixture.sh" # need, ../boot/lib.sh

fail() { echo "FAIL: $*"; exit 1; }
ok() { echo "ok   $*"; }

# A Debian-like isolinux image with a boot info table and Rock Ridge, whose
# configuration includes /marker.cfg (a file the edits add) and txt.cfg,
# whose install label boots a kernel (for --append-cmdline).
make_source() {
  need_isolinux
  isolinux_tree "$w/tree"
  mkdir -p "$w/tree/docs" "$w/tree/install"
  printf 'prompt 0\ntimeout 1\ninclude /marker.cfg\ninclude txt.cfg\ndefault local\n' \
    > "$w/tree/isolinux/isolinux.cfg"
  printf 'label install\n  kernel /install/vmlinuz\n  append initrd=/install/initrd.gz --- quiet\nlabel local\n  localboot 0x80\n' \
    > "$w/tree/isolinux/txt.cfg"
  head -c 20000 /dev/urandom > "$w/tree/install/vmlinuz"
  head -c ${1:-300000} /dev/urandom > "$w/tree/docs/payload.bin"
  echo "a Rock Ridge name" > "$w/tree/docs/Mixed-Case Name.txt"
  master_isolinux "$w/tree" "$w/src.iso" -R -V EDITISO_TEST
}

# make_ca DIR: a CA and a certificate for 127.0.0.1 and localhost it signed,
# made now: DIR/ca.pem, DIR/cert.pem, DIR/key.pem.
make_ca() {
  local d=$1
  mkdir -p "$d"
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=editiso-test-ca \
    -keyout "$d/ca.key" -out "$d/ca.pem" 2>/dev/null || fail "openssl: the CA"
  openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout "$d/key.pem" \
    -out "$d/cert.csr" 2>/dev/null || fail "openssl: the request"
  printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\n' > "$d/ext.cnf"
  openssl x509 -req -in "$d/cert.csr" -CA "$d/ca.pem" -CAkey "$d/ca.key" -CAcreateserial \
    -days 2 -extfile "$d/ext.cnf" -out "$d/cert.pem" 2>/dev/null || fail "openssl: the certificate"
}

# slice FILE OFFSET LENGTH: LENGTH bytes of FILE from byte OFFSET.
slice() { tail -c +$(($2 + 1)) "$1" | head -c "$3"; }

# flood KIND PORT SECONDS: 48 connections of KIND (head: one byte of a
# request head every 0.2 s; body: a request body as slowly; idle: a HEAD,
# then nothing; handshake: a TLS record begun, then a byte every 0.2 s)
# from addresses of their own, 16 an address, for SECONDS
# once they are made, each made again when the server closes it. Returns
# once at least 40 are open (or after 5 s); sets flood to its process id
# (in pids too).
flood() {
  python3 - "$1" "$2" "$3" <<'PY' &
import socket, sys, time
kind, port, length = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
head = b"GET / HTTP/1.1\r\nHost: x\r\n\r\n"
first = {"head": b"", "body": b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 100000000\r\n\r\n",
         "idle": b"HEAD / HTTP/1.1\r\nHost: x\r\n\r\n",
         "handshake": b"\x16\x03\x01\x02\x00"}[kind] # a TLS record of 512 bytes begins
def conn(k):
    s = socket.socket()
    s.bind(("127.0.%d.%d" % (2 + k // 16, 2 + k % 16), 0)) # 16 connections an address
    s.settimeout(0.5)
    try:
        s.connect(("127.0.0.1", port))
        s.sendall(first)
        s.setblocking(False)
    except OSError:
        pass
    return s
socks = [conn(k) for k in range(48)]
sent = [0] * len(socks)
end = time.time() + length
while time.time() < end:
    for k, s in enumerate(socks):
        try:
            if kind == "head":
                s.send(head[sent[k] % len(head):][:1])
                sent[k] += 1
            elif kind == "body" or kind == "handshake":
                s.send(b"x")
            while s.recv(65536):
                pass
            s.close() # closed by the server: again
            socks[k] = conn(k)
        except BlockingIOError:
            pass
        except OSError:
            s.close()
            socks[k] = conn(k)
    time.sleep(0.2)
PY
  flood=$!
  pids+=("$flood")
  local i # until its connections are made (a loaded machine starts python slowly)
  for ((i = 0; i < 50; ++i)); do
    [ "$(flood_conns "$2")" -ge 40 ] && break
    sleep 0.1
  done
}
# flood_conns PORT: the connections to PORT open now.
flood_conns() {
  ss -Htn state established state close-wait "( dport = :$1 )" | wc -l
}

# start_http LOG ARGS...: runs editiso serve http on a free port; sets
# http_pid and http_url (the first URL it prints).
start_http() {
  local log=$1; shift
  "$editiso" serve http "$@" --listen 127.0.0.1:0 > "$log" 2> "$log.err" &
  http_pid=$!
  pids+=("$http_pid")
  for ((i = 0; i < 100; ++i)); do
    http_url=$(head -1 "$log" 2>/dev/null)
    [ -n "$http_url" ] && return 0
    kill -0 "$http_pid" 2>/dev/null || break
    sleep 0.1
  done
  cat "$log.err"; fail "the HTTP server did not start"
}

# start_nbd LOG ARGS...: runs editiso serve nbd on a free port (picked at
# random, another one tried when it is taken); sets nbd_pid and nbd_url.
start_nbd() {
  local log=$1; shift
  for ((try = 0; try < 20; ++try)); do
    local port=$((20000 + RANDOM % 40000))
    "$editiso" serve nbd "$@" --listen 127.0.0.1:$port > "$log" 2>&1 &
    nbd_pid=$!
    nbd_url=nbd://127.0.0.1:$port
    for ((i = 0; i < 100; ++i)); do
      kill -0 "$nbd_pid" 2>/dev/null || break
      if nbdinfo --size "$nbd_url" >/dev/null 2>&1; then pids+=("$nbd_pid"); return 0; fi
      sleep 0.1
    done
    kill "$nbd_pid" 2>/dev/null; wait "$nbd_pid" 2>/dev/null
    grep -q 'Address already in use' "$log" || { cat "$log"; fail "the NBD server did not start"; }
  done
  fail "no free port for the NBD server"
}

# stop PID: kills one server started here.
stop() { kill "$1" 2>/dev/null; wait "$1" 2>/dev/null; true; }
