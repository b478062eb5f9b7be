#!/usr/bin/env bash
# Kernel argument edits from the command line, read back with isoinfo -R:
# removed, replaced, added once, made on the configurations as every other
# edit left them; and settings (--file-date) wherever they are given. A
# table: the edits, the file, a fixed string its kernel line must hold, and
# one it must not (or "").
#   cmdedits.sh EDITISO TMPDIR
set -uo pipefail
. "$(dirname "$0")/fixture.sh"
workin cmdedits "$1" "$2"
fails=0
printf 'label install\n  kernel /install/vmlinuz\n  append initrd=/install/initrd.gz mine=1 --- quiet\n' > my.cfg
printf "menuentry 'Mine' {\n  linux /install/vmlinuz mine=1 ---\n}\n" > my-grub.cfg
txt=/isolinux/txt.cfg grub=/boot/grub/grub.cfg
cases=(
  "--remove-cmdline vga=*|$txt|append initrd=/install/initrd.gz --- quiet|vga="
  "--remove-cmdline quiet|$grub|linux /install/vmlinuz ---|quiet ---"
  "--replace-cmdline vga=*=vga=791|$txt|append vga=791 initrd=/install/initrd.gz --- quiet|vga=788"
  "--replace-cmdline quiet=splash|$grub|linux /install/vmlinuz splash ---|"
  "--kickstart files/ks.cfg --append-cmdline inst.ks=cdrom:/ks.cfg|$txt|initrd.gz inst.ks=cdrom:/ks.cfg --- quiet|ks.cfg inst.ks"
  "--append-cmdline a=1 --replace $txt=my.cfg|$txt|append initrd=/install/initrd.gz mine=1 a=1 --- quiet|"
  "--append-cmdline a=1 --rm $grub --add $grub=my-grub.cfg|$grub|mine=1 a=1 ---|"
)
for c in "${cases[@]}"; do
  IFS='|' read -r args file want bad <<<"$c"
  # shellcheck disable=SC2086
  if ! "$editiso" write src.iso -o out.iso -q $args 2> err.txt; then
    echo "FAIL: $args: $(cat err.txt)"; fails=1; continue
  fi
  got=$(isoinfo -R -i out.iso -x "$file")
  if grep -qF -- "$want" <<<"$got" && { [ -z "$bad" ] || ! grep -qF -- "$bad" <<<"$got"; }; then
    echo "ok   $args: $file holds '$want'"
  else
    echo "FAIL: $args: $file reads:"; echo "$got"; fails=1
  fi
done

# Refused: a replacement without a clear '='.
for args in "--replace-cmdline quiet=vga=791"; do
  # shellcheck disable=SC2086
  "$editiso" write src.iso -o out.iso -q $args 2> err.txt
  rc=$?
  [ $rc = 1 ] && grep -q "^editiso: ${args%% *}" err.txt && [ "$(wc -l < err.txt)" = 1 ] \
    && echo "ok   $args: $(cat err.txt)" || { echo "FAIL: $args: status $rc, $(cat err.txt)"; fails=1; }
done

# --file-date after the addition it dates.
"$editiso" write src.iso -o out.iso -q --add /dated.txt=files/ks.cfg --file-date 2020-03-04T05:06:07Z
if isoinfo -R -l -i out.iso | grep -q 'Mar  4 2020.*dated.txt'; then
  echo "ok   --file-date after --add dates the added file"
else
  echo "FAIL: --file-date after --add:"; isoinfo -R -l -i out.iso | grep dated; fails=1
fi

# --add /dir/=FILE: into /dir (made), under the local file's name.
"$editiso" write src.iso -o out.iso -q --add /newdir/=files/ks.cfg --add /docs/=files/numbers.txt
if [ "$(isoinfo -R -i out.iso -x /newdir/ks.cfg)" = "$(cat files/ks.cfg)" ] &&
   isoinfo -R -i out.iso -x /docs/numbers.txt | cmp -s - files/numbers.txt &&
   isoinfo -R -l -i out.iso | grep -q '^Directory listing of /newdir/$'; then
  echo "ok   --add /newdir/=files/ks.cfg adds /newdir/ks.cfg, --add /docs/= into a source directory"
else
  echo "FAIL: --add /newdir/=:"; isoinfo -R -l -i out.iso | grep -iE 'newdir|ks.cfg|numbers'; fails=1
fi

# --volid, given before the edits: the primary and the Joliet identifiers
# (pycdlib), and a refused one.
"$editiso" write joliet.iso -o out.iso -q --volid NEW_VOLUME_ID --add /v.txt=files/ks.cfg
ids=$(/usr/bin/python3 -c 'import pycdlib, sys
i = pycdlib.PyCdlib(); i.open(sys.argv[1])
print(i.pvd.volume_identifier.decode().rstrip(), i.joliet_vd.volume_identifier.decode("utf-16-be").rstrip())' out.iso)
[ "$ids" = "NEW_VOLUME_ID NEW_VOLUME_ID" ] && echo "ok   --volid: $ids" || { echo "FAIL: --volid: '$ids'"; fails=1; }
"$editiso" write src.iso -o out.iso -q --volid cidata 2> err.txt
[ $? = 1 ] && grep -qx 'editiso: --volid cidata: not a volume identifier (1 to 32 of A-Z, 0-9 and _)' err.txt \
  && echo "ok   --volid cidata: $(cat err.txt)" || { echo "FAIL: --volid cidata: $(cat err.txt)"; fails=1; }
exit $fails
