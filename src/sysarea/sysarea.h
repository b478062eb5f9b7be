// The system area (sectors 0 to 15) of a hybrid image, which boots as a
// disk through the partition tables there: an MBR (its boot code's pointer
// too), a GPT (with its backup at the image's end), an Apple partition map.
// Each entry of each table is classed by what it covers (cover.h) and
// follows it; when every entry has its place, the area is laid over the
// source's, each table rewritten on every read. Where an entry covers
// something the library cannot place, the area is left as the source has
// it, and describe() says which entry and why. Either way the source's
// blocks after the volume (appended partitions, hidden boot images,
// padding, the GPT's backup) are kept after everything added.
#ifndef EDITABLEISO_SYSAREA_SYSAREA_H
#define EDITABLEISO_SYSAREA_SYSAREA_H

#include "store/geometry.h"
#include "store/lbseq.h"
#include "sysarea/bootimages.h"
#include "sysarea/cover.h"
#include "sysarea/gptbackup.h"
#include "sysarea/ptable.h"
#include "sysarea/sectormap.h"

#include <boost/ptr_container/ptr_vector.hpp>
#include <memory>
#include <stdint.h>
#include <string>
#include <vector>

namespace dravik {

class bootcat;
class datasrc;
class store;

class sysarea : private lbseq {
public:
    // Reads the system area of src and classes its tables' entries against
    // the boot images of bc; when it holds tables whose every entry has a
    // place, places itself (and the GPT's backup) in st. Keeps the source's
    // blocks after the ISO 9660 data (after isoend when not 0, else after
    // the volume) unless a structure of the volume lies across where they
    // begin. Requires that nothing was appended yet. Throws error_io or
    // what the store throws.
    sysarea(datasrc* src, store* st, const geometry* geo, const bootcat& bc, uint32_t isoend);
    sysarea(const sysarea&) = delete;
    sysarea& operator=(const sysarea&) = delete;

    // The source blocks after the volume, kept after everything added.
    uint32_t after() const;
    // True when the area is laid over the source's.
    bool active() const { return !tables.empty(); }
    // What the area holds, for a host that inspects the image: the kinds
    // of table found (ix_sa_* bits of the public header: an MBR with an
    // entry, a GPT header, an Apple partition map, other bytes), whether
    // it is maintained (active()), and why not when it holds tables.
    struct description {
        uint32_t kinds;
        bool maintained;
        const char* why; // "" when maintained or empty
    };
    description describe() const;

private:
    uint32_t lbcnt() const override;
    void getlbs(uint32_t lb, uint32_t count, unsigned char* buf) override;

    bool recognise(datasrc* src, const bootcat& bc);
    // Keeps the source's blocks from the first after the ISO 9660 data
    // (or the GPT's backup) to its end, if there are any; false when a
    // structure of the volume lies across where they begin.
    bool keepafter();
    void lay();

    store* st;
    const geometry* geo;
    uint32_t srcblocks;
    uint32_t isoend; // where data appended after the ISO 9660 data begins
    sectormap map;
    std::unique_ptr<bootimages> images;
    std::unique_ptr<cover> covers;
    std::vector<unsigned char> bytes, out; // the area as read, as served
    boost::ptr_vector<ptable> tables;
    std::unique_ptr<gptbackup> backup;
    uint32_t kinds; // IX_SA_* bits
    bool kepttail;
    std::string why;  // why the tables found are left as they are
    std::string said; // what describe() says of it
};

} // namespace dravik

#endif
