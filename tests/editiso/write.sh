#!/usr/bin/env bash
# editiso write is all or nothing: an output that is one of the inputs
# (through a symbolic or a hard link) is refused and left as it was; a write
# that fails, or that SIGINT or SIGTERM stops, leaves the file it would have
# replaced as it was and no temporary file beside it; a finished one
# replaces it whole, keeping its mode.
#   write.sh EDITISO TMPDIR
set -uo pipefail
. "$(dirname "$0")/fixture.sh"
workin write "$1" "$2"
fails=0
# No temporary file is left beside out.
clean() { ! ls -A "$(dirname "$1")" | grep -q "^\.$(basename "$1")\."; }

mkdir -p in/tree/sub && cp files/ks.cfg in/ks.cfg && echo x > in/tree/sub/a.txt
printf 'add /e.cfg=ks.cfg\n' > in/e.edits
ln -s ../src.iso in/src-link.iso
ln in/ks.cfg in/ks-hard.cfg
ln in/tree/sub/a.txt in/a-hard.txt
ln in/e.edits in/e-hard.edits
# Each case: words of the refusal, the output, then the edits.
cases=(
  "is the source image itself|in/src-link.iso|"
  "is the source image itself|src.iso|"
  "is an input of the edit (in/ks.cfg)|in/ks-hard.cfg|--add /k.cfg=in/ks.cfg"
  "is an input of the edit (in/ks.cfg)|in/ks.cfg|--kickstart in/ks.cfg"
  "is an input of the edit (in/tree/sub/a.txt)|in/a-hard.txt|--add-tree /t=in/tree"
  "is an input of the edit (in/e.edits)|in/e-hard.edits|--edits in/e.edits"
)
for c in "${cases[@]}"; do
  words=${c%%|*} rest=${c#*|}
  out=${rest%%|*} args=${rest#*|}
  before=$(sha256sum < "$out")
  # shellcheck disable=SC2086
  "$editiso" write src.iso -o "$out" $args 2> err.txt
  rc=$?
  if [ $rc = 1 ] && grep -qF -- "$words" err.txt && [ "$(sha256sum < "$out")" = "$before" ]; then
    ok "write -o $out $args: refused ($(cat err.txt)), the file unchanged"
  else
    bad "write -o $out $args: status $rc, said '$(cat err.txt)'"
  fi
done

# A write that fails half way (the file size limit) over an existing file.
echo "the previous image" > old.iso && chmod 0640 old.iso
before=$(sha256sum < old.iso)
(trap '' XFSZ; ulimit -f 200; "$editiso" write src.iso -o old.iso -q 2> err.txt)
rc=$?
if [ $rc = 1 ] && grep -q 'File too large' err.txt && [ "$(sha256sum < old.iso)" = "$before" ] && clean old.iso; then
  ok "a failed write leaves the existing file and no temporary file ($(cat err.txt))"
else
  bad "a failed write: status $rc, said '$(cat err.txt)', $(ls -A)"
fi

# Stopped by a signal while it writes (a big sparse added file keeps it busy).
truncate -s 3G big.bin
for sig in INT TERM; do
  before=$(sha256sum < old.iso)
  "$editiso" write src.iso -o old.iso -q --add /big.bin=big.bin 2> err.txt &
  pid=$!
  for ((i = 0; i < 500; ++i)); do
    ls -A | grep -q '^\.old\.iso\.' && break
    sleep 0.01
  done
  kill -"$sig" "$pid"
  wait "$pid"
  rc=$?
  if [ "$(sha256sum < old.iso)" = "$before" ] && clean old.iso && [ $rc -gt 128 ]; then
    ok "SIG$sig during the write: status $rc, the existing file kept, no temporary file"
  else
    bad "SIG$sig during the write: status $rc, $(ls -A)"
  fi
done
# The progress line of a write that fails after a second or so: within 30
# columns, and ended before the message.
(trap '' XFSZ; ulimit -f 1500000
 COLUMNS=30 "$editiso" write src.iso -o old.iso --progress --add /big.bin=big.bin 2> err.txt)
last=$(tail -n 1 err.txt)
long=$(tr '\r' '\n' < err.txt | awk '/%/ && length($0) > 29' | head -1)
if grep -q $'\r' err.txt && [ -z "$long" ] && [[ $last == "editiso: old.iso: write failed: File too large" ]]; then
  ok "the progress line fits 30 columns and ends before the message"
else
  bad "the progress line: '$long', last line '$last'"
fi
rm -f big.bin

# A finished write replaces the file whole and keeps its mode; a new file
# gets 0644 less the umask.
"$editiso" write src.iso -o old.iso -q --add /k.cfg=in/ks.cfg &&
  [ "$(isoinfo -R -i old.iso -x /k.cfg)" = "$(cat in/ks.cfg)" ] &&
  [ "$(stat -c %a old.iso)" = 640 ] && clean old.iso \
  && ok "a finished write replaces the file, mode 640 kept" || bad "the finished write: $(stat -c %a old.iso)"
(umask 027; "$editiso" write src.iso -o new.iso -q) && [ "$(stat -c %a new.iso)" = 640 ] \
  && ok "a new file: 0644 less the umask 027" || bad "a new file's mode $(stat -c %a new.iso)"
"$editiso" write src.iso -o - -q > stdout.iso && cmp -s stdout.iso new.iso \
  && ok "-o - writes the same image to standard output" || bad "-o -"
exit $fails
