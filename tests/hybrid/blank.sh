#!/usr/bin/env bash
# Blanks the El Torito boot record of an image (the one after block 16 and,
# with a partition offset, its copy after block 32): the boot system
# identifier "EL TORITO SPECIFICATION" is zeroed, so that firmware finds no
# boot catalog and only the partition tables can lead to a boot image.
#   blank.sh IMAGE
set -euo pipefail
image=$1 n=0
for lb in $(seq 17 47); do
  id=$(dd if="$image" bs=1 skip=$((lb * 2048)) count=30 status=none | tr -d '\0')
  if [ "$id" = "CD001"$'\x01'"EL TORITO SPECIFICATION" ]; then
    dd if=/dev/zero of="$image" bs=1 seek=$((lb * 2048 + 7)) count=32 conv=notrunc status=none
    n=$((n + 1))
  fi
done
[ $n -gt 0 ] || { echo "no El Torito boot record in $image"; exit 1; }
