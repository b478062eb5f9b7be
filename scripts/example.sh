#!/usr/bin/env bash
# The main job on a built-in example: masters a small Debian-like bootable
# image (isolinux with a boot info table, Rock Ridge, an installer label),
# has editiso inject a kickstart and its kernel argument and add a file,
# writes the edited image, and shows it through independent readers
# (isoinfo, xorriso) and a boot in qemu. The images stay in
# $BUILD_DIR/example; the script ends by saying how to boot and serve them.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target editiso nbdkit-editiso-plugin >/dev/null
editiso=$build/tools/editiso/editiso

w=$build/example
rm -rf "$w"
. tests/boot/lib.sh
isolinux_tree "$w/tree"
mkdir -p "$w/tree/install" "$w/tree/pool/main"
printf 'say EXAMPLE-INSTALLER: booted from the edited image\ninclude txt.cfg\nprompt 0\ntimeout 1\ndefault local\n' \
  > "$w/tree/isolinux/isolinux.cfg"
printf 'label install\n  kernel /install/vmlinuz\n  append vga=788 initrd=/install/initrd.gz --- quiet\nlabel local\n  localboot 0x80\n' \
  > "$w/tree/isolinux/txt.cfg"
head -c 200000 /dev/urandom > "$w/tree/install/vmlinuz"
echo "a package with a long name" > "$w/tree/pool/main/linux-image-6.1.0-13-amd64_6.1.55-1_amd64.deb"
master_isolinux "$w/tree" "$w/source.iso" -R -V EXAMPLE
printf 'lang en_US.UTF-8\nkeyboard us\ntext\nreboot\n' > "$w/ks.cfg"
echo "hello from the host" > "$w/hello.txt"

echo "--- editiso info source.iso"
"$editiso" info "$w/source.iso"
echo
echo "--- editiso write source.iso -o edited.iso --kickstart ks.cfg --add /extra/hello.txt=hello.txt"
"$editiso" write "$w/source.iso" -o "$w/edited.iso" --kickstart "$w/ks.cfg" \
  --add /extra/hello.txt="$w/hello.txt"
echo
echo "--- the edited image as isoinfo lists it (Rock Ridge names)"
isoinfo -R -f -i "$w/edited.iso"
echo
echo "--- /isolinux/txt.cfg read back by xorriso: the installer label carries the kickstart"
xorriso -osirrox on -indev "$w/edited.iso" -extract /isolinux/txt.cfg "$w/txt.cfg" 2>/dev/null
cat "$w/txt.cfg"
grep -q 'inst.ks=cdrom:/ks.cfg' "$w/txt.cfg"
cmp <(isoinfo -R -i "$w/edited.iso" -x /ks.cfg) "$w/ks.cfg"
cmp <(isoinfo -R -i "$w/edited.iso" -x /extra/hello.txt) "$w/hello.txt"
echo "--- /ks.cfg and /extra/hello.txt read back intact; source $(stat -c %s "$w/source.iso") bytes," \
  "edited $(stat -c %s "$w/edited.iso") bytes"
echo
echo "--- a boot of edited.iso in qemu (TCG, serial console), up to isolinux's message"
boot_cd "$w/edited.iso" EXAMPLE-INSTALLER "$w/boot.log" 60
sed 's/\x1b\[[0-9;?]*[A-Za-z]//g' "$w/boot.log" | grep -a EXAMPLE-INSTALLER
cat <<EOT

Boot it yourself (isolinux prints EXAMPLE-INSTALLER):
    qemu-system-x86_64 -m 512 -cdrom $w/edited.iso
Or serve the same edit without writing it, and boot a VM from the export:
    $editiso serve nbd $w/source.iso --kickstart $w/ks.cfg --listen 127.0.0.1:10809
    qemu-system-x86_64 -m 512 -drive file=nbd://127.0.0.1:10809,media=cdrom,readonly=on
    $editiso serve http $w/source.iso --kickstart $w/ks.cfg --listen 127.0.0.1:8080
    qemu-system-x86_64 -m 512 -drive file.driver=http,file.url=http://127.0.0.1:8080/source.iso,media=cdrom,readonly=on
EOT
