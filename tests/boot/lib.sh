# Shared by the test scripts that master isolinux sources at test time and
# boot them. Source this file; it defines
#   need TOOL...               exits 77 unless every TOOL is on the PATH
#                              (scripts/setup.sh installs them)
#   workdir_at NAME TMPDIR     sets w to a fresh directory under TMPDIR,
#                              removed at exit unless KEEP is set
#   need_isolinux              exits 77 unless isolinux and syslinux-common
#                              are installed (scripts/setup.sh)
#   isolinux_tree DIR          DIR/isolinux/ holding isolinux.bin and
#                              ldlinux.c32
#   isolinux_cfg MARKER        prints an isolinux.cfg that says MARKER, then
#                              boots the first disk
#   master_isolinux TREE OUT [GENISOIMAGE-OPTION...]
#                              masters TREE into OUT with genisoimage, the
#                              options first, booting isolinux/isolinux.bin
#                              (no emulation, 4 sectors, a boot info table,
#                              catalog isolinux/boot.cat)
#   isolinux_source MARKER [GENISOIMAGE-OPTION...]
#                              $w/tree holding isolinux and an isolinux.cfg
#                              that says MARKER, mastered into $w/src.iso
#                              (exits 77 without genisoimage or isolinux)
#   put_le32 FILE OFFSET VALUE writes VALUE as 4 little-endian bytes at
#                              byte OFFSET of FILE (a stale or wrong table)
#   extent IMAGE NAME          the first block of the file NAME ("ISOLINUX.BIN;1")
#                              as isoinfo -l lists IMAGE
#   boot_cd IMAGE MARKER LOG [SECONDS]
#                              qemuboot.sh under SeaBIOS with IMAGE as a CD
#                              (90 seconds unless told)
isolinux_bin=/usr/lib/ISOLINUX/isolinux.bin
ldlinux_c32=/usr/lib/syslinux/modules/bios/ldlinux.c32
isolinux_qemuboot=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/qemuboot.sh

need() {
  local tool
  for tool in "$@"; do command -v "$tool" >/dev/null || { echo "$tool is needed (scripts/setup.sh)"; exit 77; }; done
}

workdir_at() {
  w=$(mktemp -d "$2/$1.XXXXXX")
  trap '[ -n "${KEEP:-}" ] || rm -rf "$w"' EXIT
}

need_isolinux() {
  [ -f "$isolinux_bin" ] && [ -f "$ldlinux_c32" ] \
    || { echo "isolinux and syslinux-common are needed"; exit 77; }
}

isolinux_tree() {
  mkdir -p "$1/isolinux"
  cp "$isolinux_bin" "$ldlinux_c32" "$1/isolinux/"
}

isolinux_cfg() {
  printf 'say %s\nprompt 0\ntimeout 1\ndefault local\nlabel local\n  localboot 0x80\n' "$1"
}

master_isolinux() {
  local tree=$1 out=$2
  shift 2
  genisoimage -quiet "$@" -o "$out" -b isolinux/isolinux.bin -c isolinux/boot.cat \
    -no-emul-boot -boot-load-size 4 -boot-info-table "$tree"
}

isolinux_source() {
  need genisoimage
  need_isolinux
  isolinux_tree "$w/tree"
  isolinux_cfg "$1" > "$w/tree/isolinux/isolinux.cfg"
  shift
  master_isolinux "$w/tree" "$w/src.iso" "$@"
}

put_le32() {
  local v=$3
  printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $((v & 255)) $((v >> 8 & 255)) $((v >> 16 & 255)) $((v >> 24 & 255)))" \
    | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}

extent() {
  isoinfo -l -i "$1" | awk -v f="$2" '$NF == f { gsub(/\[|\]/, ""); print $(NF-2) }'
}

boot_cd() {
  bash "$isolinux_qemuboot" bios cd "$1" "$2" "$3" "${4:-90}"
}
