#!/usr/bin/env bash
# editiso serve http streaming to some clients while others flood it:
# slow heads, slow request bodies, idle kept-alive connections, each
# flood from addresses of its own and more connections than the server
# has threads; and over HTTPS, TLS handshakes that never end. The
# streaming clients must get their data at 90 % or more of the rate they
# got with no flood, measured in the same run.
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
need genisoimage curl python3 ss openssl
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
    curl -s "${curl_tls[@]}" -o /dev/null --limit-rate ${rate_mib}M --max-time $seconds \
      -w '%{size_download} %{time_total}\n' "$1" > "$w/stream.$i" &
  done
  wait $(jobs -p | grep -vx -e "$http_pid" -e "${flood:-0}") 2>/dev/null
  cat "$w"/stream.* | awk -v lim=$((rate_mib << 20)) \
    '$2 > 0 { r += ($1 / $2 < lim ? $1 / $2 : lim) } END { printf "%d\n", r }'
}

curl_tls=()
# measure URL KIND...: the streamers' rate on URL with no flood, then in
# each KIND of flood.
measure() {
  local url=$1 port base got kind; shift
  port=${url#http*://127.0.0.1:}; port=${port%%/*}
  base=$(stream "$url")
  echo "no flood: $base bytes/s"
  [ "$base" -gt 0 ] || fail "the streamers got nothing with no flood"
  for kind in "$@"; do
    flood $kind "$port" $((seconds + 1))
    conns=$(flood_conns "$port")
    [ "$conns" -ge 40 ] || fail "the $kind flood is not in place: $conns connections open"
    got=$(stream "$url")
    wait "$flood"
    flood=
    echo "$kind flood: $got bytes/s ($(( got * 100 / base )) % of no flood)"
    [ $((got * 10)) -ge $((base * 9)) ] || fail "the streamers got $got bytes/s in the $kind flood, under 90 % of $base"
  done
}
limits=(--threads 2 --head-timeout 1 --idle-timeout 1 --timeout 3)
kinds=${FLOOD_KINDS:-head body idle handshake} # FLOOD_KINDS: some, for a control
http_kinds=$(echo " $kinds " | sed 's/ handshake / /')
if [ -n "${http_kinds// /}" ]; then
  start_http "$w/flood.log" "$w/src.iso" "${limits[@]}"
  # shellcheck disable=SC2086
  measure "$http_url" $http_kinds
  ok "HTTP: streamers keep 90 % of their rate in slow-head, slow-body and idle floods"
fi
if [[ " $kinds " == *" handshake "* ]]; then
  make_ca "$w/pki"
  curl_tls=(--cacert "$w/pki/ca.pem")
  start_http "$w/tls.log" "$w/src.iso" "${limits[@]}" --tls-cert "$w/pki/cert.pem" \
    --tls-key "$w/pki/key.pem"
  measure "$http_url" handshake
  ok "HTTPS: streamers keep 90 % of their rate while handshakes that never end flood the server"
fi
