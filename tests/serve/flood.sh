#!/usr/bin/env bash
# editiso serve http streaming to some clients while others flood it:
# slow heads, slow request bodies, idle kept-alive connections, each
# flood from addresses of its own and more connections than the server
# has threads. The streaming clients must get their data at 90 % or more
# of the rate they got with no flood, measured in the same run.
#
# Each streamer is a curl download held to a fixed rate (--limit-rate)
# and cut after a fixed time, of an image larger than it can fetch in
# that time: what it measures is whether the server keeps up with a
# modest rate, which a loaded machine still gives, not the machine's
# speed; a rate over the limit counts as the limit. The streamers start
# after the flood is in place (its connections counted with ss), so that
# a flood that fills the server's connections shows too.
#   flood.sh EDITISO TMPDIR
set -uo pipefail
source "$(dirname "$0")/lib.sh"
need genisoimage curl python3 ss
make_source 80000000

rate_mib=16 # each streamer's limit, MiB/s
streamers=3
seconds=2 # each measure

# stream URL: the summed rate, in bytes/s, of the streamers fetching URL
# at once for $seconds, each counted at most at its limit (what the
# socket buffers take at first comes faster, by an amount that varies
# from run to run).
stream() {
  local i
  for ((i = 0; i < streamers; ++i)); do
    curl -s -o /dev/null --limit-rate ${rate_mib}M --max-time $seconds \
      -w '%{size_download} %{time_total}\n' "$1" > "$w/stream.$i" &
  done
  wait $(jobs -p | grep -vx -e "$http_pid" -e "${flood:-0}") 2>/dev/null
  cat "$w"/stream.* | awk -v lim=$((rate_mib << 20)) \
    '$2 > 0 { r += ($1 / $2 < lim ? $1 / $2 : lim) } END { printf "%d\n", r }'
}

# flood KIND PORT: KIND's connections for $seconds + 1 s, each made again
# when the server closes it.
flood() {
  python3 - "$1" "$2" "$((seconds + 1))" <<'PY' &
import socket, sys, time
kind, port, length = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
head = b"GET / HTTP/1.1\r\nHost: x\r\n\r\n"
first = {"head": b"", "body": b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 100000000\r\n\r\n",
         "idle": b"HEAD / HTTP/1.1\r\nHost: x\r\n\r\n"}[kind]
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
            elif kind == "body":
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

start_http "$w/flood.log" "$w/src.iso" --threads 2 --head-timeout 1 --idle-timeout 1 --timeout 3
port=${http_url#http://127.0.0.1:}; port=${port%%/*}
base=$(stream "$http_url")
echo "no flood: $base bytes/s"
[ "$base" -gt 0 ] || fail "the streamers got nothing with no flood"
for kind in ${FLOOD_KINDS:-head body idle}; do # FLOOD_KINDS: some, for a control
  flood $kind "$port"
  conns=$(flood_conns "$port")
  [ "$conns" -ge 40 ] || fail "the $kind flood is not in place: $conns connections open"
  got=$(stream "$http_url")
  wait "$flood"
  flood=
  echo "$kind flood: $got bytes/s ($(( got * 100 / base )) % of no flood)"
  [ $((got * 10)) -ge $((base * 9)) ] || fail "the streamers got $got bytes/s in the $kind flood, under 90 % of $base"
done
ok "HTTP: streamers keep 90 % of their rate in slow-head, slow-body and idle floods"
