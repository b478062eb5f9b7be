#!/usr/bin/env bash
# editiso cat and extract against bsdtar and 7z of the same image (Rock
# Ridge and Joliet, a subdirectory, a symbolic link, a file of a few MB),
# files of several extents (out of block order; over 4 GiB), and their
# refusals: each one line on standard error and status 1.
#   extract.sh EDITISO TMPDIR
set -uo pipefail
. "$(dirname "$0")/fixture.sh"
workin extract "$1" "$2"
mkdir -p rr/sub/deep
echo hello > rr/a.txt
head -c 3000000 /dev/urandom > rr/sub/big.bin
echo deep > rr/sub/deep/y.txt
: > rr/empty
ln -s ../a.txt rr/sub/link
genisoimage -quiet -R -J -o rr.iso rr 2>/dev/null
echo added > new.txt
# A Rock Ridge name ".." (the NM of d/zz patched): extract must not follow it.
mkdir -p evil/d && echo evil > evil/d/zz
genisoimage -quiet -R -o evil.iso evil 2>/dev/null
/usr/bin/python3 -c '
b = bytearray(open("evil.iso", "rb").read())
k = b.find(b"NM\x07\x01\x00zz")
b[k + 5:k + 7] = b".."
open("evil.iso", "wb").write(b)'
mkdir -p evilout/in
# A symbolic link in DIR where a directory goes is not followed.
mkdir -p linkout/in && ln -s .. linkout/in/sub
fails=0
say() { if [ "$1" = 0 ]; then echo "ok   $2"; else echo "FAIL: $2"; fails=1; fi; }

# cat: the file's bytes, found by the names ls takes, edits applied.
cats=(
  "/sub/big.bin|rr/sub/big.bin|"
  "/A.TXT|rr/a.txt|"
  "/empty|rr/empty|"
  "/sub/deep/y.txt|rr/sub/deep/y.txt|"
  "/new.txt|new.txt|--add /new.txt=new.txt"
)
for c in "${cats[@]}"; do
  IFS='|' read -r path want edits <<< "$c"
  "$editiso" cat rr.iso "$path" $edits > got.bin 2> err.txt
  rc=$?
  cmp -s got.bin "$want" && [ $rc = 0 ] && [ ! -s err.txt ]
  say $? "editiso cat rr.iso $path $edits: the bytes of $want (status $rc)"
done

# extract of the whole tree, and of a subdirectory, against each reader
# (7z makes a symbolic link an empty file: the link is left out of its
# comparison, and checked as a link).
for reader in bsdtar 7z; do
  rm -rf $reader got && mkdir $reader got
  if [ $reader = bsdtar ]; then bsdtar -xf rr.iso -C $reader; else 7z x -y -o$reader rr.iso >/dev/null; fi
  skip=$([ $reader = 7z ] && echo "-x link")
  "$editiso" extract rr.iso / -C got 2> err.txt
  rc=$?
  diff -r --no-dereference $skip $reader got > diff.txt && [ $rc = 0 ] && [ ! -s err.txt ] &&
    [ "$(readlink got/sub/link)" = ../a.txt ]
  say $? "editiso extract rr.iso / is what $reader extracts (status $rc) $(head -3 diff.txt err.txt)"
done
rm -rf got2 && mkdir got2
"$editiso" extract rr.iso /sub /a.txt -C got2 && diff -r --no-dereference bsdtar/sub got2/sub &&
  cmp -s got2/a.txt rr/a.txt && [ "$(ls got2 | wc -l)" = 2 ]
say $? "editiso extract rr.iso /sub /a.txt: those two, the subtree whole"
echo changed > got2/a.txt
"$editiso" extract rr.iso /a.txt -C got2 --force && cmp -s got2/a.txt rr/a.txt
say $? "editiso extract --force replaces an existing file"

# Files of several extents, read extent by extent where the library places
# them: two extents recorded in the reverse order of their blocks (the
# records of a genisoimage image patched; 7z reads the same bytes), and a
# file of 4 GiB + 8 MiB in an xorriso -iso-level 3 image, made through a
# pipe into a sparse file so that the image takes a few blocks of disk and
# compared as it streams (same.py), never written out.
mkdir -p sw && head -c 4096 /dev/urandom > sw/a.bin && head -c 2048 /dev/urandom > sw/b.bin
genisoimage -quiet -o sw.iso sw 2>/dev/null
/usr/bin/python3 -c '
b = bytearray(open("sw.iso", "rb").read())
a, z = (b.find(bytes([7]) + n) - 32 for n in (b"A.BIN;1", b"B.BIN;1"))
b[a + 2:a + 18], b[z + 2:z + 18] = b[z + 2:z + 18], b[a + 2:a + 18]  # extents and lengths
b[a + 25] |= 0x80                                                      # continued in the next record
b[z + 33:z + 40] = b"A.BIN;1"
open("swapped.iso", "wb").write(b)'
cat sw/b.bin sw/a.bin > swapped.want
"$editiso" cat swapped.iso /A.BIN 2> err.txt | cmp -s - swapped.want && [ ! -s err.txt ] &&
  7z x -so swapped.iso A.BIN 2>/dev/null | cmp -s - swapped.want
say $? "editiso cat swapped.iso /A.BIN: both extents in the records' order, as 7z reads them $(head -1 err.txt)"
rm -rf gotsw && mkdir gotsw && "$editiso" extract swapped.iso /A.BIN -C gotsw && cmp -s gotsw/A.BIN swapped.want
say $? "editiso extract swapped.iso /A.BIN: the same bytes"
mkdir -p huge && truncate -s $((4096 + 8))M huge/huge.bin
for at in 0 4294965240 4294967295 $(( (4096 + 8) * 1048576 - 4 )); do
  printf 'MARK' | dd of=huge/huge.bin bs=1 seek=$at conv=notrunc status=none
done
xorriso -as mkisofs -iso-level 3 -R -o - huge 2>/dev/null | dd of=huge.iso bs=1M conv=sparse status=none
if [ "$(du -k huge.iso | cut -f1)" -gt 1048576 ]; then
  echo "skip: huge.iso takes more than 1 GiB of disk here"
else
  [ "$(isoinfo -R -l -i huge.iso | grep -c ' huge.bin')" = 2 ]
  say $? "xorriso -iso-level 3 records huge.bin in two extents"
  n=$("$editiso" cat huge.iso /huge.bin 2> err.txt | /usr/bin/python3 "$(dirname "$0")/same.py" huge/huge.bin)
  [ $? = 0 ] && [ "$n" = $(( (4096 + 8) * 1048576 )) ] && [ ! -s err.txt ]
  say $? "editiso cat huge.iso /huge.bin: its 4 GiB + 8 MiB as xorriso recorded them ($n $(head -1 err.txt))"
fi
rm -f huge.iso

# Refusals: one line naming why, status 1 (2 for usage).
refusals=(
  "cat rr.iso /nope|1|/nope: not in the image"
  "cat rr.iso /sub|1|/sub: is a directory"
  "extract rr.iso /nope -C got2|1|/nope: not in the image"
  "extract rr.iso /a.txt -C got2|1|got2/a.txt: exists (--force replaces it)"
  "extract rr.iso /sub -C got2|1|exists (--force replaces it)"
  "extract evil.iso / -C evilout/in|1|evilout/in/d: the entry named '..' would leave the directory"
  "extract rr.iso /sub -C linkout/in|1|linkout/in/sub: exists and is not a directory"
  "extract rr.iso /a.txt -C nosuchdir|2|Directory does not exist: nosuchdir"
  "extract rr.iso /a.txt|2|--directory is required"
)
for c in "${refusals[@]}"; do
  IFS='|' read -r cmd want line <<< "$c"
  "$editiso" $cmd > out.txt 2> err.txt
  rc=$?
  [ $rc = "$want" ] && grep -qF -- "$line" err.txt && [ "$(grep -c '^editiso: ' err.txt)" = 1 ]
  say $? "editiso $cmd: status $rc, $(head -1 err.txt)"
done
[ ! -e evilout/zz ] && [ ! -e evilout/in/zz ] && [ ! -e linkout/big.bin ]
say $? "editiso extract evil.iso: nothing written outside the directory"
exit $fails
