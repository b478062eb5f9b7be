#!/usr/bin/env bash
# The built-in example: masters a small bootable image (isolinux), has the
# library serve an edited copy with two files added under /ADDED, writes it
# out and lists it with isoinfo, an independent reader.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target example >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tree/isolinux" "$work/tree/docs"
cp /usr/lib/ISOLINUX/isolinux.bin "$work/tree/isolinux/"
printf 'default local\nlabel local\n  localboot 0\n' > "$work/tree/isolinux/isolinux.cfg"
echo "The source image's own file." > "$work/tree/docs/readme.txt"
genisoimage -quiet -o "$work/source.iso" -V EXAMPLE -b isolinux/isolinux.bin \
  -c isolinux/boot.cat -no-emul-boot -boot-load-size 4 -boot-info-table "$work/tree"
echo "hello from the host" > "$work/hello.txt"
seq 1 20000 > "$work/numbers.txt"

"$build/tools/example" "$work/source.iso" "$work/edited.iso" "$work/hello.txt" "$work/numbers.txt"
echo "--- the edited image, as isoinfo lists it"
isoinfo -l -i "$work/edited.iso"
echo "--- /ADDED/HELLO.TXT;1 read back:"
isoinfo -i "$work/edited.iso" -x '/ADDED/HELLO.TXT;1'
cmp <(isoinfo -i "$work/edited.iso" -x '/ADDED/NUMBERS.TXT;1') "$work/numbers.txt"
echo "--- source $(stat -c %s "$work/source.iso") bytes, edited $(stat -c %s "$work/edited.iso") bytes; added files read back intact"
