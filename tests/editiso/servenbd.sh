#!/usr/bin/env bash
# editiso serve nbd --listen: the URL it prints names the port nbdkit
# serves on (port 0: the one the kernel picked), for an IPv4 address, a
# host name and an IPv6 address; a port in use and a malformed address are
# one line each; the plugin's help=1 is refused in words.
#   servenbd.sh EDITISO TMPDIR
set -uo pipefail
. "$(dirname "$0")/fixture.sh"
workin servenbd "$1" "$2"
command -v nbdinfo >/dev/null && command -v nbdkit >/dev/null || { echo "nbdinfo and nbdkit are needed"; exit 77; }
fails=0
"$editiso" write src.iso -o out.iso -q --add /ks.cfg=files/ks.cfg
want=$(stat -c %s out.iso)

for listen in 127.0.0.1:0 localhost:0 '[::1]:0'; do
  rm -f url.txt
  "$editiso" serve nbd src.iso --add /ks.cfg=files/ks.cfg --listen "$listen" > url.txt 2> err.txt &
  pid=$!
  url=
  for ((i = 0; i < 100; ++i)); do url=$(head -1 url.txt 2>/dev/null); [ -n "$url" ] && break; sleep 0.05; done
  size=
  for ((i = 0; i < 100; ++i)); do
    size=$(nbdinfo --size "$url" 2>/dev/null) && break
    sleep 0.1
  done
  kill "$pid"; wait "$pid" 2>/dev/null
  if [[ $url =~ ^nbd://(127\.0\.0\.1|\[::1\]):[1-9][0-9]*/$ ]] && [ "$size" = "$want" ]; then
    ok "--listen $listen: $url serves the edited image ($size bytes)"
  else
    bad "--listen $listen: printed '$url', nbdinfo '$size', said $(cat err.txt)"
  fi
done

# A port in use (held by a listener of this test), and malformed addresses.
python3 -c 'import socket,sys,time
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(1)
print(s.getsockname()[1], flush=True); time.sleep(30)' > port.txt &
holder=$!
for ((i = 0; i < 100; ++i)); do [ -s port.txt ] && break; sleep 0.05; done
port=$(cat port.txt)
cases=(
  "1|cannot listen on 127.0.0.1:$port: Address already in use|127.0.0.1:$port"
  "2|--listen 127.0.0.1: not ADDRESS:PORT|127.0.0.1"
  "2|--listen :80: not ADDRESS:PORT|:80"
  "2|--listen 127.0.0.1:65536: not ADDRESS:PORT|127.0.0.1:65536"
)
for c in "${cases[@]}"; do
  status=${c%%|*} rest=${c#*|}
  words=${rest%%|*} listen=${rest#*|}
  timeout 20 "$editiso" serve nbd src.iso --listen "$listen" > url.txt 2> err.txt
  rc=$?
  if [ $rc = "$status" ] && [ ! -s url.txt ] && [ "$(wc -l < err.txt)" = 1 ] && grep -qF -- "$words" err.txt; then
    ok "--listen $listen: status $rc, $(cat err.txt)"
  else
    bad "--listen $listen: status $rc, printed '$(cat url.txt)', said $(cat err.txt)"
  fi
done
kill "$holder"; wait "$holder" 2>/dev/null

plugin=$(dirname "$editiso")/nbdkit-editiso-plugin.so
timeout 20 nbdkit "$plugin" file=src.iso help=1 > help.txt 2>&1
if grep -qx 'nbdkit: error: help is not an edit (nbdkit editiso --help lists the parameters)' help.txt; then
  ok "the plugin's help=1: $(cat help.txt)"
else
  bad "the plugin's help=1 said: $(cat help.txt)"
fi
exit $fails
