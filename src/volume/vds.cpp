#include "volume/vds.h"

#include "editableiso.h"
#include "store/store.h"
#include "iso/codec.h"
#include "runtime/errors.h"

#include <stdexcept>
#include <string.h>

namespace dravik {

namespace {

// Volume descriptor fields (ISO 9660 8.4), offsets within a descriptor.
const unsigned vd_type = 0;        // Volume Descriptor Type
const unsigned vd_id = 1;          // Standard Identifier "CD001"
const unsigned vd_version = 6;     // Volume Descriptor Version
const unsigned vd_volspace = 80;   // Volume Space Size, both-endian 32
const unsigned vd_setsize = 120;   // Volume Set Size, both-endian 16
const unsigned vd_lbsize = 128;    // Logical Block Size, both-endian 16
const unsigned vd_ptsize = 132;    // Path Table Size, both-endian 32
const unsigned vd_lpath = 140;     // Location of Type L Path Table, LE
const unsigned vd_lpathopt = 144;  // Location of Optional Type L Path Table
const unsigned vd_mpath = 148;     // Location of Type M Path Table, BE
const unsigned vd_mpathopt = 152;  // Location of Optional Type M Path Table
const unsigned vd_root = 156;      // Directory Record for Root Directory
const unsigned vd_rootlb = 158;    //   its Location of Extent
const unsigned vd_rootlen = 166;   //   its Data Length
const unsigned vd_moddate = 830;   // Volume Modification Date and Time

// El Torito boot record.
const unsigned br_sysid = 7;    // Boot System Identifier, 32 bytes
const unsigned br_catalog = 71; // absolute sector of the boot catalog, LE
const char eltorito[] = "EL TORITO SPECIFICATION";

const unsigned char vd_terminator = 255;

void badfmt_if(bool c)
{
    if (c)
        throw error_badfmt();
}

void unsupfmt_if(bool c)
{
    if (c)
        throw error_unsupfmt();
}

} // namespace

vds::vds(datasrc* src, store* s, geometry* g, const lbfunc& rl, const lbfunc& ps)
    : st(s), geo(g), copies(4u * g->secsize), blocks(0), rootlb(0), catlb(0), lpath(0),
      mpath(0), ptbytes(0), rootlen(rl), ptsize(ps), date()
{
    const uint32_t S = geo->secsize;
    primary = &copies[0];
    bootrec = &copies[S];
    enhanced = &copies[2 * S];
    if (S < 2048)
        throw std::invalid_argument("bad lssize");
    if (!src->read(16ull * S, primary, 3 * S))
        throw error_io();
    checkprimary(src);
    // Sector 19 holds the terminator after an enhanced descriptor; a volume
    // that ends before it has none to read (it stays zero, and is refused
    // below when the set needs it).
    if (20u * geo->lbpersec <= geo->volspace && !src->read(19ull * S, &copies[3 * S], S))
        throw error_io();
    checkbootrecord();
    checkrest();
    checkudf(src);
    checkpathtables();
    st->place(16u * geo->lbpersec, blocks, this);
}

void vds::checkprimary(datasrc* src)
{
    const unsigned char* d = primary;
    badfmt_if(d[vd_type] != 1 || !iscd001(d + vd_id));
    unsupfmt_if(d[vd_version] != 1);
    unsupfmt_if(rd32le(d + vd_lpathopt) != 0);
    unsupfmt_if(rd32be(d + vd_mpathopt) != 0);
    unsupfmt_if(rd16le(d + vd_setsize) != 1);
    const uint16_t L = rd16le(d + vd_lbsize);
    badfmt_if(L < 512 || geo->secsize % L != 0);
    geo->lbsize = L;
    geo->lbpersec = static_cast<uint16_t>(geo->secsize / L);
    geo->volspace = rd32le(d + vd_volspace);
    const int64_t size = src->size();
    if (size == INT64_MAX) // the reader does not know its size
        throw error_io();
    badfmt_if(size < int64_t(L) * int64_t(geo->volspace));
    rootlb = rd32le(d + vd_rootlb);
    badfmt_if(rootlb >= geo->volspace);
    memcpy(date.b, d + vd_moddate, sizeof date.b);
    blocks = static_cast<uint16_t>(blocks + geo->lbpersec);
}

void vds::checkbootrecord()
{
    const unsigned char* d = bootrec;
    badfmt_if(!iscd001(d + vd_id));
    unsupfmt_if(d[vd_type] != 0 || d[vd_version] != 1);
    unsigned char sysid[32] = {};
    memcpy(sysid, eltorito, sizeof eltorito - 1);
    badfmt_if(memcmp(d + br_sysid, sysid, sizeof sysid) != 0);
    const uint32_t P = rd32le(d + br_catalog);
    badfmt_if(P > 0xFFFFFFFFu / geo->lbpersec);
    catlb = P * geo->lbpersec;
    badfmt_if(catlb >= geo->volspace);
    blocks = static_cast<uint16_t>(blocks + geo->lbpersec);
}

void vds::checkrest()
{
    const unsigned char* d = enhanced;
    badfmt_if(!iscd001(d + vd_id));
    if (d[vd_type] == 2 && d[vd_version] == 2) {
        badfmt_if(rd32le(d + vd_rootlb) != rootlb);
        badfmt_if(rd32le(d + vd_volspace) != geo->volspace);
        blocks = static_cast<uint16_t>(blocks + geo->lbpersec);
    } else {
        enhanced = nullptr;
    }
    // The terminator follows the last accepted descriptor. It is part of
    // the set's sequence, so that no other structure can be laid over it.
    badfmt_if(copies[uint32_t(blocks) * geo->lbsize + vd_type] != vd_terminator);
    blocks = static_cast<uint16_t>(blocks + geo->lbpersec);
    // The volume holds the whole set: the store lays the set first and has
    // nothing yet to check it against.
    badfmt_if(16u * geo->lbpersec + blocks > geo->volspace);
}

void vds::checkudf(datasrc* src)
{
    // A UDF bridge keeps its volume recognition sequence ("BEA01", ...) in
    // the sector after the terminator and its anchors at fixed blocks; once
    // blocks move every UDF structure would be stale, so such a source is
    // not edited. A volume that ends with the set has no such sector.
    const uint32_t S = geo->secsize;
    const uint32_t after = 16u + blocks / geo->lbpersec; // the sector after the set
    if (uint64_t(after) * geo->lbpersec >= geo->volspace)
        return;
    unsigned char vrs[6];
    if (after < 20u)
        memcpy(vrs, &copies[size_t(after - 16u) * S], sizeof vrs);
    else if (!src->read(uint64_t(after) * S, vrs, sizeof vrs))
        throw error_io();
    unsupfmt_if(memcmp(vrs + 1, "BEA01", 5) == 0);
}

void vds::checkpathtables()
{
    const unsigned char* p = primary;
    const unsigned char* e = enhanced;
    lpath = rd32le(p + vd_lpath);
    unsupfmt_if(e && rd32le(e + vd_lpath) != lpath);
    badfmt_if(lpath >= geo->volspace);
    mpath = rd32be(p + vd_mpath);
    unsupfmt_if(e && rd32be(e + vd_mpath) != mpath);
    badfmt_if(mpath >= geo->volspace);
    ptbytes = rd32le(p + vd_ptsize);
    badfmt_if(e && rd32le(e + vd_ptsize) != ptbytes);
    const uint32_t L = geo->lbsize;
    const uint32_t n = ptbytes / L + (ptbytes % L != 0);
    badfmt_if(geo->volspace - lpath < n || geo->volspace - mpath < n);
}

const unsigned char* vds::rootrec() const
{
    return primary + vd_root;
}

uint32_t vds::lbcnt() const
{
    return blocks;
}

void vds::patch(unsigned char* d)
{
    wr32both(st->lbcnt(), d + vd_volspace);
    wr32both(st->maplb(rootlb), d + vd_rootlb);
    wr32both(rootlen(), d + vd_rootlen);
    wr32le(st->maplb(lpath), d + vd_lpath);
    wr32be(st->maplb(mpath), d + vd_mpath);
    wr32both(ptsize(), d + vd_ptsize);
    memcpy(d + vd_moddate, date.b, sizeof date.b);
}

void vds::getlbs(uint32_t lb, uint32_t count, unsigned char* buf)
{
    const uint32_t c = st->maplb(catlb);
    if (c % geo->lbpersec != 0)
        throw error_internal();
    patch(primary);
    if (enhanced)
        patch(enhanced);
    wr32le(c / geo->lbpersec, bootrec + br_catalog);
    memcpy(buf, &copies[size_t(lb) * geo->lbsize], size_t(count) * geo->lbsize);
}

} // namespace dravik
