#include "volume/vds.h"

#include "editableiso.h"
#include "store/store.h"
#include "iso/codec.h"
#include "runtime/errors.h"
#include "volume/bootrecord.h"
#include "volume/jolietdesc.h"
#include "volume/primarydesc.h"
#include "volume/supplementary.h"
#include "volume/terminator.h"

#include <boost/bind/bind.hpp>
#include <stdexcept>
#include <string.h>

namespace dravik {

namespace {

typedef primarydesc pd;

const unsigned char vd_terminator = 255;
// Descriptor kinds the set accepts before the terminator.
const unsigned char kind_primary = 1, kind_bootrec = 0, kind_enhanced = 2, kind_supp = 3,
                    kind_joliet = 4, kind_term = 255;
// Longest set accepted, terminator excluded.
const uint32_t maxdescs = 16;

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

vds::vds(datasrc* src, store* s, geometry* g, const lbfunc& rl, const lbfunc& ps,
         const lbfunc& jrl, const lbfunc& jps)
    : st(s), geo(g), copies(3u * g->secsize), count(0), rootlb(0), catlb(0), pt(), jk(0), jpt(),
      jlive(false), eltorito(false), date()
{
    const uint32_t S = geo->secsize;
    if (S < 2048)
        throw std::invalid_argument("bad lssize");
    // Sectors 16 to 18 in one read, as most sets end within them.
    if (!src->read(16ull * S, copies.data(), 3 * S))
        throw error_io();
    checkprimary(src);
    // Sector 19 is read before the rest is checked, as it always was.
    sector(src, 3);
    checkbootrecord();
    checkrest(src);
    checkudf(src);
    checkpathtables();
    makedescs(rl, ps, jrl, jps);
    st->place(16u * geo->lbpersec, lbcnt(), this);
}

const unsigned char* vds::sector(datasrc* src, uint32_t k)
{
    const uint32_t S = geo->secsize;
    if (copies.size() < size_t(k + 1) * S) {
        copies.resize(size_t(k + 1) * S);
        // A sector past the volume is not read: it stays zero, and is
        // refused when the set needs it.
        if ((17u + k) * geo->lbpersec <= geo->volspace &&
            !src->read((16ull + k) * S, &copies[size_t(k) * S], S))
            throw error_io();
    }
    return &copies[size_t(k) * S];
}

void vds::checkprimary(datasrc* src)
{
    const unsigned char* d = &copies[0];
    badfmt_if(d[pd::vd_type] != 1 || !iscd001(d + pd::vd_id));
    unsupfmt_if(d[pd::vd_version] != 1);
    checkfields(d);
    const uint16_t L = rd16le(d + pd::vd_lbsize);
    badfmt_if(L < 512 || geo->secsize % L != 0);
    geo->lbsize = L;
    geo->lbpersec = static_cast<uint16_t>(geo->secsize / L);
    geo->volspace = rd32le(d + pd::vd_volspace);
    const int64_t size = src->size();
    if (size == INT64_MAX) // the reader does not know its size
        throw error_io();
    badfmt_if(size < int64_t(L) * int64_t(geo->volspace));
    rootlb = rd32le(d + pd::vd_rootlb);
    badfmt_if(rootlb >= geo->volspace);
    memcpy(date.b, d + pd::vd_moddate, sizeof date.b);
    types.push_back(kind_primary);
    count = 1;
}

void vds::checkfields(const unsigned char* d) const
{
    unsupfmt_if(rd32le(d + pd::vd_lpathopt) != 0);
    unsupfmt_if(rd32be(d + pd::vd_mpathopt) != 0);
    unsupfmt_if(rd16le(d + pd::vd_setsize) != 1);
}

void vds::checkjoliet(const unsigned char* d)
{
    // The Joliet tree lies in the primary's volume, in its blocks. Its
    // volume space may be smaller (xorriso's, with appended partitions); it
    // is served as recorded, grown as the primary's.
    checkfields(d);
    badfmt_if(rd16le(d + pd::vd_lbsize) != geo->lbsize);
    badfmt_if(rd32le(d + pd::vd_volspace) > geo->volspace);
    badfmt_if(rd32le(d + pd::vd_rootlb) >= geo->volspace);
}

void vds::checkbootrecord()
{
    const unsigned char* d = &copies[geo->secsize];
    badfmt_if(!iscd001(d + pd::vd_id));
    // A data volume (a cloud-init seed, a config drive) has no boot record:
    // the set goes on with its next descriptor at sector 17.
    if (d[pd::vd_type] != 0)
        return;
    unsupfmt_if(d[pd::vd_type] != 0 || d[pd::vd_version] != 1);
    badfmt_if(!bootrecord::iseltorito(d));
    const uint32_t P = rd32le(d + bootrecord::br_catalog);
    badfmt_if(P > 0xFFFFFFFFu / geo->lbpersec);
    catlb = P * geo->lbpersec;
    badfmt_if(catlb >= geo->volspace);
    types.push_back(kind_bootrec);
    count = 2;
    eltorito = true;
}

void vds::checkenhanced(const unsigned char* d)
{
    badfmt_if(rd32le(d + pd::vd_rootlb) != rootlb);
    badfmt_if(rd32le(d + pd::vd_volspace) != geo->volspace);
}

void vds::checkrest(datasrc* src)
{
    for (;;) {
        badfmt_if(count > maxdescs);
        const unsigned char* d = sector(src, count);
        // The terminator's identifier is checked only up to sector 18, as the
        // set of a primary descriptor and a boot record always was.
        if (d[pd::vd_type] == vd_terminator && (count > 2 || iscd001(d + pd::vd_id))) {
            types.push_back(kind_term);
            ++count;
            break;
        }
        badfmt_if(!iscd001(d + pd::vd_id));
        badfmt_if(d[pd::vd_type] != 2);
        if (d[pd::vd_version] == 2) {
            checkenhanced(d);
            types.push_back(kind_enhanced);
        } else if (jk == 0 && jolietdesc::isjoliet(d)) {
            checkjoliet(d);
            jk = count;
            types.push_back(kind_joliet);
        } else {
            badfmt_if(d[pd::vd_version] != 1);
            types.push_back(kind_supp);
        }
        ++count;
    }
    // The volume holds the whole set: the store lays the set first and has
    // nothing yet to check it against.
    badfmt_if(16u * geo->lbpersec + lbcnt() > geo->volspace);
}

void vds::checkudf(datasrc* src)
{
    // A UDF bridge keeps its volume recognition sequence ("BEA01", ...) in
    // the sector after the terminator and its anchors at fixed blocks; once
    // blocks move every UDF structure would be stale, so such a source is
    // not edited. A volume that ends with the set has no such sector.
    const uint32_t S = geo->secsize;
    const uint32_t after = 16u + count; // the sector after the set
    if (uint64_t(after) * geo->lbpersec >= geo->volspace)
        return;
    unsigned char vrs[6];
    if (copies.size() >= size_t(count + 1) * S)
        memcpy(vrs, &copies[size_t(count) * S], sizeof vrs);
    else if (!src->read(uint64_t(after) * S, vrs, sizeof vrs))
        throw error_io();
    unsupfmt_if(memcmp(vrs + 1, "BEA01", 5) == 0);
}

void vds::checkpathtables()
{
    const uint32_t S = geo->secsize;
    checktables(&copies[0], &pt);
    for (uint16_t k = 0; k < count; ++k) {
        const unsigned char* e = &copies[size_t(k) * S];
        if (types[k] != kind_enhanced)
            continue;
        unsupfmt_if(rd32le(e + pd::vd_lpath) != pt.lpath);
        unsupfmt_if(rd32be(e + pd::vd_mpath) != pt.mpath);
        badfmt_if(rd32le(e + pd::vd_ptsize) != pt.bytes);
    }
    if (jk != 0)
        checktables(&copies[size_t(jk) * S], &jpt);
}

void vds::checktables(const unsigned char* d, tables* t) const
{
    t->lpath = rd32le(d + pd::vd_lpath);
    t->mpath = rd32be(d + pd::vd_mpath);
    t->bytes = rd32le(d + pd::vd_ptsize);
    badfmt_if(t->lpath >= geo->volspace);
    badfmt_if(t->mpath >= geo->volspace);
    const uint32_t L = geo->lbsize;
    const uint32_t n = t->bytes / L + (t->bytes % L != 0);
    badfmt_if(geo->volspace - t->lpath < n || geo->volspace - t->mpath < n);
}

void vds::makedescs(const lbfunc& rootlen, const lbfunc& ptsize, const lbfunc& jrootlen,
                    const lbfunc& jptsize)
{
    const uint32_t S = geo->secsize;
    const lbfunc volspace = boost::bind(&store::volend, st);
    descs.reserve(count);
    for (uint16_t k = 0; k < count; ++k) {
        const unsigned char* d = &copies[size_t(k) * S];
        if (types[k] == kind_primary || types[k] == kind_enhanced)
            descs.push_back(new primarydesc(d, S, st, volspace, rootlen, ptsize, &date));
        else if (types[k] == kind_bootrec)
            descs.push_back(new bootrecord(d, st, geo, catlb));
        else if (types[k] == kind_joliet)
            descs.push_back(new jolietdesc(d, S, st,
                                           jolietdesc::ownspace(d, volspace, geo->volspace),
                                           jrootlen, jptsize, &date, &jlive));
        else if (types[k] == kind_supp)
            descs.push_back(new supplementary(d, S));
        else
            descs.push_back(new terminator(d, S));
    }
    scratch.resize(size_t(count) * S);
}

const unsigned char* vds::rootrec() const
{
    return &copies[pd::vd_root];
}

const unsigned char* vds::jolietroot() const
{
    return &copies[size_t(jk) * geo->secsize + pd::vd_root];
}

uint32_t vds::lbcnt() const
{
    return uint32_t(count) * geo->lbpersec;
}

void vds::getlbs(uint32_t lb, uint32_t n, unsigned char* buf)
{
    const uint32_t S = geo->secsize, L = geo->lbsize;
    for (uint32_t k = lb / geo->lbpersec; k <= (lb + n - 1) / geo->lbpersec; ++k)
        descs[k].write(&scratch[size_t(k) * S]);
    memcpy(buf, &scratch[size_t(lb) * L], size_t(n) * L);
}

} // namespace dravik
