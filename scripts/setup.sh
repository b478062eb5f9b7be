#!/usr/bin/env bash
# Installs the Debian packages that building and testing need. Idempotent:
# packages already present are skipped, and apt is run only when something
# is missing.
set -euo pipefail

native=(build-essential cmake libboost-dev libgtest-dev googletest genisoimage xorriso
        libarchive-tools p7zip-full faketime isolinux syslinux-common qemu-system-x86 ovmf
        clang libclang-rt-14-dev libcli11-dev nlohmann-json3-dev python3-pycdlib dpkg-dev
        grub-common grub-pc-bin grub-efi-amd64-bin mtools dosfstools gdisk fdisk
        nbdkit nbdkit-plugin-dev libnbd-bin python3-libnbd curl qemu-block-extra libcdio-utils
        memtest86+ udftools lintian nginx wrk libcurl4-openssl-dev openssl libssl-dev haproxy
        systemd fio)
win32=(g++-mingw-w64-i686 wine)
i386=(wine32:i386)

# Several checkouts on one machine may run this at once: one apt at a time.
exec 9>/tmp/editableiso-setup.lock
flock -w 1800 9

missing=()
for p in "${native[@]}" "${win32[@]}" "${i386[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
if printf '%s\n' "${missing[@]}" | grep -q ':i386$'; then
  dpkg --print-foreign-architectures | grep -qx i386 || as_root dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
as_root apt-get update
as_root apt-get install -y "${missing[@]}"
