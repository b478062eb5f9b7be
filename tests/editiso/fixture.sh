# Sources for the editiso tests, mastered at test time. Source this file,
# then call workdir NAME TMPDIR (a fresh directory $w under TMPDIR, removed
# at exit unless KEEP is set, with the sources in it) or mksources DIR: it
# writes
#   DIR/src.iso      Debian-like: isolinux with a boot info table, Rock Ridge,
#                    isolinux.cfg including txt.cfg whose install label boots a
#                    kernel, GRUB's grub.cfg and loopback.cfg, long mixed-case
#                    names
#   DIR/joliet.iso   the same tree with Joliet as well
#   DIR/plain.iso    no El Torito boot record
#   DIR/twoboot.iso  two boot entries
#   DIR/udf.iso      a UDF bridge
#   DIR/names.iso    Rock Ridge and Joliet names a path can trip on: a comma,
#                    non-ASCII letters and blanks, a directory deeper than
#                    8 levels (relocated under rr_moved, reached by CL)
# and DIR/files/ with small local files for edits.
source "$(dirname "${BASH_SOURCE[0]}")/../boot/lib.sh"

mksources() {
  local d=$1 t=$1/tree
  need genisoimage
  need_isolinux
  isolinux_tree "$t"
  mkdir -p "$t/install" "$t/pool/main" "$t/docs" "$t/boot/grub" "$d/files/nocloud"
  printf 'say SOURCE-CONFIG\ninclude txt.cfg\nprompt 0\ntimeout 1\ndefault local\n' > "$t/isolinux/isolinux.cfg"
  printf 'label install\n  kernel /install/vmlinuz\n  append vga=788 initrd=/install/initrd.gz --- quiet\nlabel local\n  localboot 0x80\n' \
    > "$t/isolinux/txt.cfg"
  printf "menuentry 'Install' {\n  linux /install/vmlinuz quiet ---\n  initrd /install/initrd.gz\n}\n" \
    > "$t/boot/grub/grub.cfg"
  printf 'source /boot/grub/grub.cfg\nmenuentry Rescue {\n\tlinux /install/vmlinuz rescue/enable=true\n}\n' \
    > "$t/boot/grub/loopback.cfg"
  head -c 70000 /dev/urandom > "$t/install/vmlinuz"
  head -c 30000 /dev/urandom > "$t/install/initrd.gz"
  echo "a package" > "$t/pool/main/linux-image-6.1.0-13-amd64_6.1.55-1_amd64.deb"
  echo "Read me." > "$t/docs/README.txt"
  master_isolinux "$t" "$d/src.iso" -R -V DEBLIKE
  genisoimage -quiet -R -J -V DEBLIKE -o "$d/joliet.iso" -b isolinux/isolinux.bin \
    -c isolinux/boot.cat -no-emul-boot -boot-load-size 4 "$t"
  genisoimage -quiet -R -V PLAIN -o "$d/plain.iso" "$t"
  genisoimage -quiet -R -V TWO -o "$d/twoboot.iso" -b isolinux/isolinux.bin -c isolinux/boot.cat \
    -no-emul-boot -boot-load-size 4 -eltorito-alt-boot -b install/initrd.gz -no-emul-boot "$t"
  genisoimage -quiet -R -udf -V UDF -o "$d/udf.iso" -b isolinux/isolinux.bin -c isolinux/boot.cat \
    -no-emul-boot -boot-load-size 4 "$t"
  local n=$d/names
  mkdir -p "$n/Ünïcode dir" "$n/many/a/b/c/d/e/f/g/h/i"
  cp -r "$t/isolinux" "$n/"
  echo comma > "$n/a,b.txt"
  echo unicode > "$n/Ünïcode dir/fïlé ☃.txt"
  echo deep > "$n/many/a/b/c/d/e/f/g/h/i/inside.bin"
  genisoimage -quiet -R -J -V NAMES -o "$d/names.iso" -b isolinux/isolinux.bin -c isolinux/boot.cat \
    -no-emul-boot -boot-load-size 4 "$n"
  echo "# kickstart" > "$d/files/ks.cfg"
  printf '#cloud-config\nautoinstall:\n  version: 1\n' > "$d/files/nocloud/user-data"
  echo "instance-id: test" > "$d/files/nocloud/meta-data"
  seq 1 30000 > "$d/files/numbers.txt"
  mkdir -p "$d/files/tree/sub"
  echo one > "$d/files/tree/one.txt"
  echo two > "$d/files/tree/sub/two.txt"
}

workdir() {
  workdir_at "$1" "$2"
  mksources "$w"
}

# workin NAME EDITISO TMPDIR: a test's start: editiso set to EDITISO's full
# path, then workdir NAME TMPDIR, entered.
workin() {
  editiso=$(realpath "$2")
  workdir "$1" "$3"
  cd "$w" || exit 1
}

# ok WORDS: prints a check passed. bad WORDS: prints a check failed and
# sets fails to 1.
ok() { echo "ok   $*"; }
bad() { echo "FAIL: $*"; fails=1; }
