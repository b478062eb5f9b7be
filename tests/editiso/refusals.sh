#!/usr/bin/env bash
# editiso's refusals and usage errors: each case's exit status and the one
# line it prints. A table: expected status, words the message must hold,
# then the arguments.
#   refusals.sh EDITISO TMPDIR
set -uo pipefail
. "$(dirname "$0")/fixture.sh"
workin refusals "$1" "$2"
printf 'add /a.txt=files/ks.cfg\nbogus /x\n' > bad.edits
printf 'add /a.txt=ks.cfg\n' > files/rel.edits
printf 'add "/a.txt=files/ks.cfg\n' > quote.edits
printf 'raw-names x\n' > extra.edits
printf '# a comment\n\nrm\n' > novalue.edits

cases=(
  "0||write src.iso -o out.iso"
  "0||write src.iso -o out.iso --add /ks.cfg=files/ks.cfg --mkdir /extra --add /extra/n.txt=files/numbers.txt"
  "0||write src.iso -o out.iso --edits files/rel.edits"
  "0||ls src.iso /isolinux --add /isolinux/new.cfg=files/ks.cfg"
  "1|/nosuch: not in the image|ls src.iso /nosuch"
  "2|SRC is required|info"
  "2|required|write src.iso"
  "2|SRC is required|write -o out.iso"
  "2|a command is needed: write, info, ls or serve|"
  "2|frobnicate: not a command; the commands are write, info, ls and serve|frobnicate src.iso"
  "2|--add needs a value|write src.iso -o out.iso --add"
  "2|--threads 0: must be a number from 1 to 256|serve http src.iso --threads 0 --listen 127.0.0.1:0"
  "2|--memory 0: must be a number from 1 to 1048576|serve http src.iso --memory 0 --listen 127.0.0.1:0"
  "2|--head-timeout 0: must be a number from 1 to 3600|serve http src.iso --head-timeout 0 --listen 127.0.0.1:0"
  "2|a b: not an option or argument of editiso write (see editiso write --help)|write src.iso -o out.iso a b"
  "2|quote.edits:1: the quote before \"/a.txt=files/ks.cfg is not closed|write src.iso -o out.iso --edits quote.edits"
  "2|extra.edits:1: x: not expected in an edits file line|write src.iso -o out.iso --edits extra.edits"
  "2|novalue.edits:3: --rm needs a value|write src.iso -o out.iso --edits novalue.edits"
  "1|files/ks.cfg: not a directory (--cloud-init takes the NoCloud seed directory)|write src.iso -o out.iso --cloud-init files/ks.cfg"
  "2|is not ISO_PATH=LOCAL|write src.iso -o out.iso --add /ks.cfg"
  "2|is not ISO_PATH=LOCAL|write src.iso -o out.iso --add =files/ks.cfg"
  "2|bad.edits:2: bogus: not an edit|write src.iso -o out.iso --edits bad.edits"
  "2|--no-such-edit x: not an option or argument of editiso write|write src.iso -o out.iso --no-such-edit x"
  "1|cannot read nosuch.iso: No such file|write nosuch.iso -o out.iso"
  "1|cannot read files/nosuch: No such file|write src.iso -o out.iso --add /x.txt=files/nosuch"
  "1|is a directory (use --add-tree)|write src.iso -o out.iso --add /x=files/tree"
  "1|nosuch.edits: cannot read the edits file|write src.iso -o out.iso --edits nosuch.edits"
  "1|/docs exists already|write src.iso -o out.iso --mkdir /docs"
  "1|/isolinux exists already, as a directory|write src.iso -o out.iso --add /isolinux=files/ks.cfg"
  "1|/EXTRA exists already|write src.iso -o out.iso --mkdir /extra --mkdir /EXTRA"
  "1|/ks.cfg exists already (use --replace)|write src.iso -o out.iso --add /ks.cfg=files/ks.cfg --add /ks.cfg=files/numbers.txt"
  "1|/nosuch.txt is not in the image|write src.iso -o out.iso --rm /nosuch.txt"
  "1|/nosuch.txt is not in the image|write src.iso -o out.iso --replace /nosuch.txt=files/ks.cfg"
  "1|/docs is a directory|write src.iso -o out.iso --rm /docs"
  "1|--date 2026-02-30: not a date|write src.iso -o out.iso --date 2026-02-30"
  "1|--file-date 1899-12-31: not a date|write src.iso -o out.iso --file-date 1899-12-31 --add /x=files/ks.cfg"
  "1|--file-date yesterday: not a date|write src.iso -o out.iso --file-date yesterday"
  "2|--append-cmdline|write src.iso -o out.iso --append-cmdline="
  "1|is the source image itself|write src.iso -o src.iso"
  "0||write joliet.iso -o out.iso"
  "0||write plain.iso -o out.iso"
  "0||write twoboot.iso -o out.iso"
  "1|refused source: not an ISO 9660 image|write files/numbers.txt -o out.iso"
  "1|cannot read files/tree: is a directory|write files/tree -o out.iso"
  "0||write udf.iso -o out.iso"
  "0||write names.iso -o out.iso --replace /a,b.txt=files/ks.cfg --rm /a,b.txt"
  "0||write names.iso -o out.iso --add /x.cfg=files/ks.cfg --replace /x.cfg=files/numbers.txt --rm /x.cfg"
  "0||write names.iso -o out.iso --add /n,1.cfg=files/ks.cfg --replace /n,1.cfg=files/numbers.txt"
  "0||write names.iso -o out.iso --rm /many/a/b/c/d/e/f/g/h/i/inside.bin"
  "0||write names.iso -o out.iso --replace /many/a/b/c/d/e/f/g/h/i/inside.bin=files/ks.cfg"
  "1|/many/a/b/c/d/e/f/g/h/nosuch is not in the image|write names.iso -o out.iso --rm /many/a/b/c/d/e/f/g/h/nosuch"
)
fails=0
for c in "${cases[@]}"; do
  want=${c%%|*} rest=${c#*|}
  words=${rest%%|*} args=${rest#*|}
  # shellcheck disable=SC2086
  "$editiso" $args >/dev/null 2>err.txt </dev/null
  got=$?
  line=$(head -1 err.txt)
  if [ "$got" != "$want" ] || { [ -n "$words" ] && ! grep -qF -- "$words" err.txt; } ||
     { [ -z "$words" ] && [ -s err.txt ]; } || { [ "$want" = 1 ] && [ "$(wc -l < err.txt)" -ne 1 ]; }; then
    echo "FAIL: editiso $args: status $got (want $want), said: $(cat err.txt)"
    fails=$((fails + 1))
  else
    echo "ok   [$got] editiso $args${line:+ -> $line}"
  fi
done

# Names with blanks and non-ASCII letters, a comma, and a relocated deep
# directory: the edits read back by xorriso, which follows CL placeholders.
uni="/Ünïcode dir/fïlé ☃.txt" deep=/many/a/b/c/d/e/f/g/h/i/inside.bin
"$editiso" write names.iso -o names-out.iso --replace "$uni=files/ks.cfg" --replace "$deep=files/numbers.txt" \
  --rm /a,b.txt --add /x.cfg=files/ks.cfg --replace /x.cfg=files/numbers.txt 2>err.txt
rm -rf got && mkdir got
xorriso -osirrox on -indev names-out.iso -extract / got >/dev/null 2>&1
if [ ! -s err.txt ] && cmp -s "got$uni" files/ks.cfg && cmp -s "got$deep" files/numbers.txt &&
   cmp -s got/x.cfg files/numbers.txt && [ ! -e got/a,b.txt ] && [ -e got/isolinux/isolinux.cfg ]; then
  echo "ok   by-name edits of odd names, read back by xorriso"
else
  echo "FAIL: by-name edits of odd names: $(cat err.txt); extracted: $(cd got && find . | sort | tr '\n' ' ')"
  fails=$((fails + 1))
fi

# Standard output carries the same bytes as a file; --progress draws the
# progress line (share, rate, time left) even off a terminal, and -q none.
edits=(--file-date 2026-12-22 --add /ks.cfg=files/ks.cfg --replace /isolinux/txt.cfg=files/numbers.txt)
"$editiso" write src.iso -o file.iso "${edits[@]}" 2>progress.none
"$editiso" write src.iso -o - --progress "${edits[@]}" 2>progress.txt | cmp - file.iso \
  && echo "ok   -o - writes the bytes -o FILE writes" || { echo "FAIL: -o - and -o FILE differ"; fails=$((fails + 1)); }
if grep -q '100%.*/s.*0:00 left' progress.txt && [ ! -s progress.none ]; then
  echo "ok   --progress: $(tr '\r' '\n' < progress.txt | tail -1)"
else
  echo "FAIL: progress line: '$(cat progress.txt)', without --progress: '$(cat progress.none)'"; fails=$((fails + 1))
fi
exit $((fails > 0))
