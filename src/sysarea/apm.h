// The Apple partition map of a hybrid image: the driver descriptor ("ER",
// block size 2048) at byte 0 and the map's entries ("PM") in the 2048-byte
// blocks from 1 on. Served with every partition's start and size following
// what moved (a partition that starts at an El Torito image whose contents
// were replaced spans the new contents, in whole blocks); the partitions of an HFS+ tree (which the library does not
// maintain) dropped and the rest renumbered.
#ifndef EDITABLEISO_SYSAREA_APM_H
#define EDITABLEISO_SYSAREA_APM_H

#include "sysarea/bootimages.h"
#include "sysarea/cover.h"
#include "sysarea/ptable.h"
#include "sysarea/sectormap.h"

#include <stddef.h>
#include <stdint.h>
#include <string>
#include <vector>

namespace dravik {

class datasrc;

class apm : public ptable {
public:
    enum {
        dd_signature = 0, // sbSig "ER"
        dd_blocksize = 2, // sbBlkSize, BE 16
    };
    enum {
        pm_signature = 0, // pmSig "PM"
        pm_mapcount = 4,  // pmMapBlkCnt, BE 32
        pm_start = 8,     // pmPyPartStart, BE 32
        pm_count = 12,    // pmPartBlkCnt, BE 32
        pm_type = 48,     // pmParType, 32 bytes
        pm_datacount = 84, // pmDataCnt, BE 32
    };
    enum { blocksize = 2048 };

    // What sa (the system area, sasize bytes) holds: absent without "ER"
    // and a block size of 2048 and "PM" in block 1; known when every entry
    // says "PM", the same entry count, and a run inside the source that the
    // library can place (c), an HFS+ tree's aside; unknown otherwise, *why
    // then saying why. Reads each Apple_HFS partition's volume header from
    // src to tell an HFS+ tree. Throws error_io.
    static found recognise(const unsigned char* sa, size_t sasize, datasrc* src,
                           const sectormap* m, const cover* c, std::string* why);

    // Requires recognise(...) == known. An HFS+ partition that starts at
    // one of images is a boot image of the tree, which stays valid, and is
    // kept.
    apm(const unsigned char* sa, datasrc* src, const sectormap* m, const bootimages* images);

    void write(unsigned char* sa) const override;

private:
    static bool hfsplus(const unsigned char* e, datasrc* src);

    const sectormap* m;
    const bootimages* images;
    std::vector<unsigned char> entries; // the kept entries, 2048 bytes each
    uint32_t srccount;                  // entries in the source
};

} // namespace dravik

#endif
