// The system area (sectors 0 to 15) of a hybrid image, which boots as a
// disk through the partition tables there: an isohybrid MBR, a GPT (with
// its backup at the image's end), an Apple partition map. When every table
// found is one this recognises, the area is laid over the source's, each
// table rewritten on every read with the places of what it points at now,
// and the source's blocks after the volume (appended partitions, the GPT's
// backup) are kept after everything added. A system area holding anything
// else is left as the source has it: such an image is served as a CD (the
// data after its volume still kept when a boot entry points into it).
#ifndef EDITABLEISO_SYSAREA_SYSAREA_H
#define EDITABLEISO_SYSAREA_SYSAREA_H

#include "store/geometry.h"
#include "store/lbseq.h"
#include "sysarea/bootimages.h"
#include "sysarea/gptbackup.h"
#include "sysarea/ptable.h"
#include "sysarea/sectormap.h"

#include <boost/ptr_container/ptr_vector.hpp>
#include <memory>
#include <stdint.h>
#include <vector>

namespace dravik {

class bootcat;
class datasrc;
class store;

class sysarea : private lbseq {
public:
    // Reads the system area of src and recognises its tables against the
    // boot images of bc; when it holds known tables and nothing unknown,
    // keeps the source's blocks after the ISO 9660 data (after isoend when
    // not 0, else after the volume) and places itself (and the GPT's
    // backup) in st. Requires that nothing was appended yet. Throws
    // error_io or what the store throws.
    sysarea(datasrc* src, store* st, const geometry* geo, const bootcat& bc, uint32_t isoend);
    sysarea(const sysarea&) = delete;
    sysarea& operator=(const sysarea&) = delete;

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
    void lay();
    void keepbootdata(const bootcat& bc);

    store* st;
    const geometry* geo;
    uint32_t srcblocks;
    uint32_t isoend; // where data appended after the ISO 9660 data begins
    sectormap map;
    std::unique_ptr<bootimages> images;
    std::vector<unsigned char> bytes, out; // the area as read, as served
    boost::ptr_vector<ptable> tables;
    std::unique_ptr<gptbackup> backup;
};

} // namespace dravik

#endif
