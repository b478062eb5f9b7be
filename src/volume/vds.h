// The volume descriptor set: the primary volume descriptor (sector 16), the
// El Torito boot record (17), an optional enhanced volume descriptor (18)
// and the terminator. Checked once when the source is opened, then served,
// terminator included, with the fields an edit can change rewritten from
// current values.
#ifndef EDITABLEISO_VOLUME_VDS_H
#define EDITABLEISO_VOLUME_VDS_H

#include "store/geometry.h"
#include "store/lbfunc.h"
#include "store/lbseq.h"
#include "iso/datetime.h"

#include <stdint.h>
#include <vector>

namespace dravik {

class datasrc;
class store;

class vds : private lbseq {
public:
    // Reads sectors 16 to 19 of src (19 when the volume holds it), checks
    // the layout, fills L, S/L and V into geo and places itself in st.
    // rootlen and ptsize are kept, not called. Throws error_io,
    // error_badfmt, error_unsupfmt, invalid_argument("bad lssize") or what
    // the store throws.
    vds(datasrc* src, store* st, geometry* geo, const lbfunc& rootlen, const lbfunc& ptsize);
    // The store holds a pointer to it: never copied.
    vds(const vds&) = delete;
    vds& operator=(const vds&) = delete;

    uint32_t bootcatlb() const { return catlb; }  // catalog's first block
    uint32_t lpathtlb() const { return lpath; }   // type L path table block
    uint32_t mpathtlb() const { return mpath; }   // type M path table block
    uint32_t pathtsize() const { return ptbytes; } // path table size in bytes
    // The 34-byte root directory record of the primary descriptor copy.
    const unsigned char* rootrec() const;
    // Replaces the volume modification date written from the next read on.
    void setdate(const voltime& t) { date = t; }

private:
    uint32_t lbcnt() const override;
    // Patches the descriptor copies with current values and copies blocks.
    // Throws error_internal when the catalog is off a sector boundary.
    void getlbs(uint32_t lb, uint32_t count, unsigned char* buf) override;

    void checkprimary(datasrc* src);
    void checkbootrecord();
    void checkrest();
    void checkudf(datasrc* src);
    void checkpathtables();
    void patch(unsigned char* d);

    store* st;
    geometry* geo;
    std::vector<unsigned char> copies; // sectors 16 to 19
    unsigned char* primary;
    unsigned char* bootrec;
    unsigned char* enhanced; // null without an enhanced descriptor
    uint16_t blocks;
    uint32_t rootlb;
    uint32_t catlb;
    uint32_t lpath;
    uint32_t mpath;
    uint32_t ptbytes;
    lbfunc rootlen;
    lbfunc ptsize;
    voltime date;
};

} // namespace dravik

#endif
