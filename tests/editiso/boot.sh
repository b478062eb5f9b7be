#!/usr/bin/env bash
# Real boots of editiso's output, in parallel:
#  - by name: the Debian-like source's /isolinux/isolinux.cfg replaced by
#    one with a marker of its own (Rock Ridge kept, isolinux reads it);
#  - by identifier (--raw-names): a source that holds isolinux and its
#    modules but no configuration (prepared for injection) gets
#    /boot/isolinux/isolinux.cfg, the first place isolinux looks; and a
#    Rock Ridge one /isolinux/isolinux.cfg;1, whose name taken from the
#    identifier is the Rock Ridge name isolinux finds there.
#   boot.sh EDITISO TMPDIR
set -euo pipefail
editiso=$1
. "$(dirname "$0")/fixture.sh"
need qemu-system-x86_64 isoinfo
workdir boot "$2"
isolinux_tree "$w/bare"
master_isolinux "$w/bare" "$w/bare.iso" -V BARE
master_isolinux "$w/bare" "$w/barerr.iso" -R -V BARE
isolinux_cfg ADDED-CONFIG-BOOTED > "$w/added.cfg"
# Without Rock Ridge isolinux matches the identifiers whatever their case;
# with it (kept by --raw-names too) the Rock Ridge names, which an entry
# added by identifier takes from the identifier.
"$editiso" write "$w/bare.iso" -o "$w/edited.iso" --raw-names \
  --add "/BOOT/ISOLINUX/ISOLINUX.CFG;1=$w/added.cfg"
"$editiso" write "$w/barerr.iso" -o "$w/editedrr.iso" --raw-names \
  --add "/isolinux/isolinux.cfg;1=$w/added.cfg"

sed 's/ADDED-CONFIG-BOOTED/REPLACED-CONFIG-BOOTED/' "$w/added.cfg" > "$w/replaced.cfg"
"$editiso" write "$w/src.iso" -o "$w/replaced.iso" --replace /isolinux/isolinux.cfg="$w/replaced.cfg"

boot() { boot_cd "$1" "$2" "$3" "${BOOT_SECONDS:-90}"; }
boot "$w/replaced.iso" REPLACED-CONFIG-BOOTED "$w/replaced.log" &
replaced=$!
boot "$w/editedrr.iso" ADDED-CONFIG-BOOTED "$w/editedrr.log" &
editedrr=$!
fails=0
if boot "$w/edited.iso" ADDED-CONFIG-BOOTED "$w/edited.log"; then
  echo "ok   the edited image boots to the added configuration"
else
  echo "FAIL: the edited image did not boot to the added configuration"; cat "$w/edited.log"; fails=1
fi
if wait "$editedrr"; then
  echo "ok   the edited Rock Ridge image boots to the configuration added by identifier"
else
  echo "FAIL: the edited Rock Ridge image did not boot to the added configuration"; cat "$w/editedrr.log"; fails=1
fi
if wait "$replaced"; then
  echo "ok   the edited image boots to the replaced configuration"
else
  echo "FAIL: the edited image did not boot to the replaced configuration"; cat "$w/replaced.log"; fails=1
fi
exit $fails
