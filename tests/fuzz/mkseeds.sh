#!/bin/sh
# Builds the seed corpus of image_fuzz in OUTDIR: the fixture's images
# (fuzz_seeds) and small images mastered by genisoimage and xorriso.
#   mkseeds.sh FUZZ_SEEDS OUTDIR
# A tool that is missing is skipped; the fixture's seeds are always made.
set -eu
seeds=$1
out=$2
rm -rf "$out"
mkdir -p "$out"
work=$(mktemp -d "${TMPDIR:-/tmp}/fuzzseeds.XXXXXX")
trap 'rm -rf "$work"' EXIT

tree=$work/tree
mkdir -p "$tree/A/X" "$tree/B/Y" "$tree/BOOT"
printf 'hello\n' >"$tree/A/README.TXT"
printf 'x%.0s' $(seq 1 3000) >"$tree/A/X/BIG.DAT"
printf 'y\n' >"$tree/B/Y/SMALL.DAT"
# A boot image of 6000 bytes that is not a loader.
head -c 6000 /dev/zero | tr '\0' '\132' >"$tree/BOOT/BOOT.IMG"
isolinux=/usr/lib/ISOLINUX/isolinux.bin

images=
add() { images="$images $work/$1"; }

# A Rock Ridge tree: a name of 200 bytes (continuation areas), a symbolic
# link, a hard link and directories deep enough to be relocated.
rrtree=$work/rrtree
mkdir -p "$rrtree/BOOT" "$rrtree/a/b/c/d/e/f/g/h/i"
cp "$tree/BOOT/BOOT.IMG" "$rrtree/BOOT/"
printf 'long\n' >"$rrtree/$(printf 'n%.0s' $(seq 1 200))"
printf 'deep\n' >"$rrtree/a/b/c/d/e/f/g/h/i/Deep.txt"
ln -s Deep.txt "$rrtree/a/b/c/d/e/f/g/h/i/link"
ln "$rrtree/a/b/c/d/e/f/g/h/i/Deep.txt" "$rrtree/hard"

if command -v genisoimage >/dev/null 2>&1; then
  genisoimage -quiet -V SEED -no-pad -o "$work/geniso-rr.iso" -R \
    -b BOOT/BOOT.IMG -c BOOT/BOOT.CAT -no-emul-boot -boot-load-size 4 "$tree" && add geniso-rr.iso
  genisoimage -quiet -V SEED -no-pad -o "$work/geniso-rrdeep.iso" -R -r \
    -b BOOT/BOOT.IMG -c BOOT/BOOT.CAT -no-emul-boot -boot-load-size 4 "$rrtree" \
    && add geniso-rrdeep.iso
  genisoimage -quiet -V SEED -no-pad -o "$work/geniso-joliet.iso" -R -J \
    -b BOOT/BOOT.IMG -c BOOT/BOOT.CAT -no-emul-boot -boot-load-size 4 "$rrtree" \
    && add geniso-joliet.iso
  genisoimage -quiet -V SEED -no-pad -o "$work/geniso-level4.iso" -iso-level 4 \
    -b BOOT/BOOT.IMG -c BOOT/BOOT.CAT -no-emul-boot -boot-load-size 4 "$tree" && add geniso-level4.iso
  if [ -f "$isolinux" ]; then
    mkdir -p "$work/itree/ISOLINUX" "$work/itree/CFG"
    cp "$isolinux" "$work/itree/ISOLINUX/ISOLINUX.BIN"
    printf 'default x\n' >"$work/itree/CFG/A.CFG"
    genisoimage -quiet -V SEED -no-pad -o "$work/geniso-bootinfo.iso" -R \
      -b ISOLINUX/ISOLINUX.BIN -c ISOLINUX/BOOT.CAT -no-emul-boot -boot-load-size 4 \
      -boot-info-table "$work/itree" && add geniso-bootinfo.iso
  fi
fi
if command -v xorriso >/dev/null 2>&1; then
  xorriso -as mkisofs -quiet -V SEED -no-pad -o "$work/xorriso-rr.iso" -R \
    -b BOOT/BOOT.IMG -c BOOT/BOOT.CAT -no-emul-boot -boot-load-size 4 "$tree" \
    >/dev/null 2>&1 && add xorriso-rr.iso
  xorriso -as mkisofs -quiet -V SEED -no-pad -o "$work/xorriso-rrdeep.iso" -R --hardlinks \
    -rr_reloc_dir rr_moved -b BOOT/BOOT.IMG -c BOOT/BOOT.CAT -no-emul-boot \
    -boot-load-size 4 "$rrtree" >/dev/null 2>&1 && add xorriso-rrdeep.iso
  xorriso -as mkisofs -quiet -V SEED -no-pad -o "$work/xorriso-joliet.iso" -R -J -joliet-long \
    -b BOOT/BOOT.IMG -c BOOT/BOOT.CAT -no-emul-boot -boot-load-size 4 "$rrtree" \
    >/dev/null 2>&1 && add xorriso-joliet.iso
  if [ -f "$isolinux" ]; then
    xorriso -as mkisofs -quiet -V SEED -no-pad -o "$work/xorriso-bootinfo.iso" -R \
      -b ISOLINUX/ISOLINUX.BIN -c ISOLINUX/BOOT.CAT -no-emul-boot -boot-load-size 4 \
      -boot-info-table "$work/itree" >/dev/null 2>&1 && add xorriso-bootinfo.iso
  fi
  # Hybrid images: isohybrid MBR, GPT and APM for an EFI image; the EFI
  # image appended as a partition with a second descriptor set at block 32.
  isohdpfx=/usr/lib/ISOLINUX/isohdpfx.bin
  if [ -f "$isolinux" ] && [ -f "$isohdpfx" ]; then
    htree=$work/htree
    mkdir -p "$htree/ISOLINUX"
    cp "$isolinux" "$htree/ISOLINUX/ISOLINUX.BIN"
    head -c 65536 /dev/zero >"$work/efi.img"
    cp "$work/efi.img" "$htree/EFI.IMG"
    xorriso -as mkisofs -quiet -V SEED -o "$work/xorriso-hybrid.iso" -isohybrid-mbr "$isohdpfx" \
      -b ISOLINUX/ISOLINUX.BIN -c ISOLINUX/BOOT.CAT -no-emul-boot -boot-load-size 4 \
      -boot-info-table -eltorito-alt-boot -e EFI.IMG -no-emul-boot -isohybrid-gpt-basdat \
      -isohybrid-apm-hfsplus "$htree" >/dev/null 2>&1 && add xorriso-hybrid.iso
    xorriso -as mkisofs -quiet -V SEED -o "$work/xorriso-appended.iso" -isohybrid-mbr "$isohdpfx" \
      --mbr-force-bootable -partition_offset 16 -append_partition 2 0xef "$work/efi.img" \
      -appended_part_as_gpt -b ISOLINUX/ISOLINUX.BIN -c ISOLINUX/BOOT.CAT -no-emul-boot \
      -boot-load-size 4 -boot-info-table -eltorito-alt-boot \
      -e --interval:appended_partition_2:all:: -no-emul-boot "$htree" >/dev/null 2>&1 \
      && add xorriso-appended.iso
  fi
fi

# Hostile images (tests/host/craft.py): two subdirectory records of the
# root naming the root, and a continuation area of 73 CE entries naming
# itself.
craft=$(dirname "$0")/../host/craft.py
if [ -f "$work/geniso-rr.iso" ] && command -v python3 >/dev/null 2>&1; then
  for k in rootloop celoop; do
    python3 "$craft" "$work/geniso-rr.iso" "$work/crafted-$k.iso" "$k" && add "crafted-$k.iso"
  done
fi
# UDF bridges: genisoimage -udf (UDF 1.02) and a Windows-like pycdlib one
# (UDF 2.60, a README-only ISO 9660 tree, BIOS and UEFI boot entries).
if command -v genisoimage >/dev/null 2>&1; then
  genisoimage -quiet -V SEED -udf -R -o "$work/geniso-udf.iso" \
    -b BOOT/BOOT.IMG -c BOOT/BOOT.CAT -no-emul-boot -boot-load-size 4 "$tree" && add geniso-udf.iso
fi
udfsources=$(dirname "$0")/../unit/udf_sources.py
if /usr/bin/python3 -c 'import pycdlib' >/dev/null 2>&1; then
  /usr/bin/python3 "$udfsources" one win "$work/pycdlib-udf.iso" && add pycdlib-udf.iso
fi

# shellcheck disable=SC2086
"$seeds" "$out" $images
