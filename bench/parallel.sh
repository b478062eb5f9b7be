#!/usr/bin/env bash
# Reads in parallel: a source of 256 MiB (-R -J) with a file added, sealed.
# parallel_bench reads it from 1, 8 and 32 threads against pread threads of
# the source (whole image and 64 KiB at random; one image and 100 machines
# of the source), then 1, 8 and 32 NBD clients read the editiso plugin
# against nbdkit's file plugin serving the source (both nbdkit's parallel
# model, read-only, the same thread count): nbdcopy of the whole image, and
# 64 KiB reads at random through libnbd and through fio's nbd engine.
# Every ratio is taken within this run. Loopback only; each server is
# killed by its own process id.
#   bash bench/parallel.sh [MiB]
set -euo pipefail
. "$(dirname "$0")/lib.sh"
benchbuild build-bench parallel_bench nbdkit-editiso-plugin
plugin=$(find "$build/tools" -name nbdkit-editiso-plugin.so | head -1)
work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; rm -rf "$work"' EXIT
mkdir -p "$work/tree/boot" "$work/tree/data"
head -c 4096 /dev/urandom > "$work/tree/boot/boot.img"
mib=${1:-256}
for i in 1 2 3 4; do head -c "$((mib / 4))M" /dev/urandom > "$work/tree/data/part$i.bin"; done
genisoimage -quiet -R -J -o "$work/src.iso" -b boot/boot.img -no-emul-boot "$work/tree"
echo "# kickstart" > "$work/ks.cfg"
cat "$work/src.iso" > /dev/null

echo "== the library: threads of getlbs against threads of pread"
"$build/bench/parallel_bench" "$work/src.iso" 100

calc() { awk "BEGIN { print $1 }"; }
freeport() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
# serve NAME ARGS...: nbdkit on a free loopback port; sets port_NAME.
serve() {
  local name=$1 port
  shift
  port=$(freeport)
  nbdkit -f -r -t 32 -i 127.0.0.1 -p "$port" "$@" >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do nbdinfo --size "nbd://127.0.0.1:$port" >/dev/null 2>&1 && break; sleep 0.1; done
  printf -v "port_$name" %s "$port"
}
serve file file file="$work/src.iso"
serve editiso "$plugin" file="$work/src.iso" add=/ks.cfg="$work/ks.cfg"
size=$(nbdinfo --size "nbd://127.0.0.1:$port_editiso")

# whole N PORT: seconds for N nbdcopy of the whole export at once (best of 2).
whole() {
  local b= s t0 j
  for _ in 1 2; do
    t0=$(date +%s.%N)
    j=()
    for _ in $(seq "$1"); do nbdcopy "nbd://127.0.0.1:$2" null: & j+=($!); done
    wait "${j[@]}"
    s=$(calc "$(date +%s.%N) - $t0")
    if [ -z "$b" ] || [ "$(calc "$s < $b")" = 1 ]; then b=$s; fi
  done
  echo "$b"
}
# random N PORT: seconds for N clients making 2 000 reads of 64 KiB each at
# random offsets, each its own connection and process (best of 2; the
# system python, which has the libnbd bindings).
random() {
  /usr/bin/python3 - "$1" "$2" "$size" <<'PY'
import multiprocessing, random, sys, time
import nbd
n, port, size = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
def client(seed):
    h = nbd.NBD()
    h.connect_uri("nbd://127.0.0.1:%s" % port)
    r = random.Random(seed)
    for _ in range(2000):
        h.pread(65536, r.randrange(0, size - 65536) // 2048 * 2048)
    h.shutdown()
best = None
for rep in range(2):
    ps = [multiprocessing.Process(target=client, args=(rep * 1000 + i,)) for i in range(n)]
    t0 = time.time()
    for p in ps: p.start()
    for p in ps: p.join()
    if any(p.exitcode for p in ps): sys.exit("a client failed")
    s = time.time() - t0
    best = s if best is None else min(best, s)
print(best)
PY
}
# fio_rate N PORT: 64 KiB reads/s at random of fio's nbd engine, N jobs
# (each its own connection) for 3 s.
fio_rate() {
  fio --name=r --ioengine=nbd --uri="nbd://127.0.0.1:$2" --rw=randread --bs=64k \
    --numjobs="$1" --iodepth=4 --time_based --runtime=3 --group_reporting \
    --output-format=terse --terse-version=3 2>/dev/null | awk -F';' 'NF > 8 {print $8}'
}
echo "== NBD clients of the editiso plugin (sealed) against nbdkit's file plugin on the source"
for n in 1 8 32; do
  f=$(whole "$n" "$port_file") e=$(whole "$n" "$port_editiso")
  printf 'whole image, %2d clients: file %.2f GB/s, editiso %.2f GB/s, %.2f x\n' "$n" \
    "$(calc "$n * $size / $f / 1e9")" "$(calc "$n * $size / $e / 1e9")" "$(calc "$f / $e")"
done
for n in 1 8 32; do
  f=$(random "$n" "$port_file") e=$(random "$n" "$port_editiso")
  printf 'random 64 KiB, %2d clients: file %.0f reads/s, editiso %.0f reads/s, %.2f x\n' "$n" \
    "$(calc "$n * 2000 / $f")" "$(calc "$n * 2000 / $e")" "$(calc "$f / $e")"
done
# fio's rows: the median of three rounds, each the file plugin and then
# the editiso plugin.
med() { printf '%s\n' "$@" | sort -g | sed -n 2p; }
for n in 1 8 32; do
  ratios=() fs=() es=()
  for _ in 1 2 3; do
    f=$(fio_rate "$n" "$port_file") e=$(fio_rate "$n" "$port_editiso")
    fs+=("$f") es+=("$e") ratios+=("$(calc "$e / $f")")
  done
  printf 'fio nbd engine, 64 KiB at random, %2d jobs (queue depth 4), medians of 3 rounds: file %s reads/s, editiso %s reads/s, %.2f x (%s)\n' \
    "$n" "$(med "${fs[@]}")" "$(med "${es[@]}")" "$(med "${ratios[@]}")" "${ratios[*]}"
done
