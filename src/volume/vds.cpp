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

} // namespace

vds::vds(datasrc* src, store* s, geometry* g, const lbfunc& rl, const lbfunc& ps,
         const lbfunc& jrl, const lbfunc& jps)
    : st(s), geo(g), copies(3u * g->secsize), count(0), rootlb(0), catlb(0), pt(), jk(0), jpt(),
      jlive(false), extarea(false), date()
{
    const uint32_t S = geo->secsize;
    if (S < 2048)
        throw std::invalid_argument("bad lssize");
    // Sectors 16 to 18 in one read, as most sets end within them.
    if (!src->read(16ull * S, copies.data(), 3 * S)) {
        const int64_t n = src->size();
        // A source that ends before the set holds no ISO 9660 volume.
        if (n >= 0 && n < int64_t(19ull * S))
            throw error_io(because(ix_notiso, "not an ISO 9660 image: the source (", uint64_t(n),
                                   " bytes) ends before its volume descriptors"));
        throw error_io(because(ix_read, "the source could not be read at sector 16 (", S,
                               "-byte sectors)"));
    }
    checkprimary(src);
    // Sector 19 is read before the rest is checked, as it always was.
    sector(src, 3);
    checkbootrecord();
    checkrest(src);
    checkudf(src);
    // Sectors 0 to 15 are the system area, which the volume does not own;
    // checked once the volume is known to hold the set, as the path
    // tables are.
    badfmt_if(hasboot() && catlb < 16u * geo->lbpersec, ix_bootcatalog, "the boot catalog at block ",
              catlb, " lies in the system area (blocks 0 to 15)");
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
            throw error_io(because(ix_read, "the source could not be read at sector ", 16 + k));
    }
    return &copies[size_t(k) * S];
}

void vds::checkprimary(datasrc* src)
{
    const unsigned char* d = &copies[0];
    badfmt_if(d[pd::vd_type] != 1 || !iscd001(d + pd::vd_id), ix_notiso,
              "not an ISO 9660 image: no primary volume descriptor at sector 16");
    unsupfmt_if(d[pd::vd_version] != 1, ix_descriptors, "the primary volume descriptor has version ",
                d[pd::vd_version]);
    checkfields(d, "the primary");
    const uint16_t L = rd16le(d + pd::vd_lbsize);
    badfmt_if(L < 512 || geo->secsize % L != 0, ix_descriptors, "logical block size ", L,
              " does not divide the sector size ", geo->secsize);
    geo->lbsize = L;
    geo->lbpersec = static_cast<uint16_t>(geo->secsize / L);
    geo->volspace = rd32le(d + pd::vd_volspace);
    const int64_t size = src->size();
    if (size == INT64_MAX) // the reader does not know its size
        throw error_io(because(ix_read, "the source reader cannot tell its size"));
    badfmt_if(size < int64_t(L) * int64_t(geo->volspace), ix_truncated, "the source (",
              uint64_t(size < 0 ? 0 : size), " bytes) is shorter than the volume it describes (",
              uint64_t(L) * geo->volspace, " bytes): truncated");
    rootlb = rd32le(d + pd::vd_rootlb);
    badfmt_if(rootlb >= geo->volspace, ix_descriptors, "the root directory at block ", rootlb,
              " lies past the volume");
    memcpy(date.b, d + pd::vd_moddate, sizeof date.b);
    types.push_back(kind_primary);
    count = 1;
}

void vds::checkfields(const unsigned char* d, const char* which) const
{
    unsupfmt_if(rd32le(d + pd::vd_lpathopt) != 0 || rd32be(d + pd::vd_mpathopt) != 0, ix_unsupported,
                which, nonum, " volume descriptor records optional path tables");
    unsupfmt_if(rd16le(d + pd::vd_setsize) != 1, ix_unsupported, "the volume is one of a set of ",
                rd16le(d + pd::vd_setsize));
}

void vds::checkjoliet(const unsigned char* d)
{
    // The Joliet tree lies in the primary's volume, in its blocks. Its
    // volume space may be smaller (xorriso's, with appended partitions); it
    // is served as recorded, grown as the primary's.
    checkfields(d, "the Joliet");
    badfmt_if(rd16le(d + pd::vd_lbsize) != geo->lbsize, ix_joliet,
              "the Joliet descriptor's logical block size is ", rd16le(d + pd::vd_lbsize),
              ", the primary's ", geo->lbsize);
    badfmt_if(rd32le(d + pd::vd_volspace) > geo->volspace, ix_joliet,
              "the Joliet descriptor's volume space (", rd32le(d + pd::vd_volspace),
              " blocks) is larger than the primary's (", geo->volspace, " blocks)");
    badfmt_if(rd32le(d + pd::vd_rootlb) >= geo->volspace, ix_joliet, "the Joliet root at block ",
              rd32le(d + pd::vd_rootlb), " lies past the volume");
}

void vds::checkbootrecord()
{
    const unsigned char* d = &copies[geo->secsize];
    badfmt_if(!iscd001(d + pd::vd_id), ix_descriptors,
              "sector 17 is not a volume descriptor: the set ends after the primary");
    // A data volume (a cloud-init seed, a config drive) has no boot record:
    // the set goes on with its next descriptor at sector 17.
    if (d[pd::vd_type] != 0)
        return;
    unsupfmt_if(d[pd::vd_version] != 1, ix_bootcatalog,
                "the boot record at sector 17 has version ", d[pd::vd_version]);
    badfmt_if(!bootrecord::iseltorito(d), ix_bootcatalog,
              "the boot record at sector 17 is not El Torito's: not a bootable CD image");
    const uint32_t P = rd32le(d + bootrecord::br_catalog);
    badfmt_if(P > 0xFFFFFFFFu / geo->lbpersec, ix_bootcatalog, "the boot catalog's sector ", P,
              " lies past the volume");
    catlb = P * geo->lbpersec;
    badfmt_if(catlb >= geo->volspace, ix_bootcatalog, "the boot catalog at block ", catlb,
              " lies past the volume");
    types.push_back(kind_bootrec);
    count = 2;
}

bool vds::hasboot() const
{
    return types.size() > 1 && types[1] == kind_bootrec;
}

void vds::checkenhanced(const unsigned char* d)
{
    badfmt_if(rd32le(d + pd::vd_rootlb) != rootlb, ix_descriptors,
              "the enhanced volume descriptor names another root than the primary's");
    badfmt_if(rd32le(d + pd::vd_volspace) != geo->volspace, ix_descriptors,
              "the enhanced volume descriptor gives another volume space than the primary's");
}

void vds::checkrest(datasrc* src)
{
    for (;;) {
        badfmt_if(count > maxdescs, ix_descriptors, "no terminator within ", maxdescs + 1,
                  " volume descriptors");
        const unsigned char* d = sector(src, count);
        // The terminator's identifier is checked only up to sector 18, as the
        // set of a primary descriptor and a boot record always was.
        if (d[pd::vd_type] == vd_terminator && (count > 2 || iscd001(d + pd::vd_id))) {
            types.push_back(kind_term);
            ++count;
            break;
        }
        badfmt_if(!iscd001(d + pd::vd_id), ix_descriptors, "sector ", 16u + count,
                  " is neither a volume descriptor nor the terminator");
        badfmt_if(d[pd::vd_type] != 2, ix_descriptors, "volume descriptor ", count + 1u,
                  " has type ", d[pd::vd_type],
                  " (only supplementary and enhanced ones may follow the boot record)");
        if (d[pd::vd_version] == 2) {
            checkenhanced(d);
            types.push_back(kind_enhanced);
        } else if (jk == 0 && jolietdesc::isjoliet(d)) {
            checkjoliet(d);
            jk = count;
            types.push_back(kind_joliet);
        } else {
            badfmt_if(d[pd::vd_version] != 1, ix_descriptors, "supplementary volume descriptor ",
                      count + 1u, " has version ", d[pd::vd_version]);
            types.push_back(kind_supp);
        }
        ++count;
    }
    // The volume holds the whole set: the store lays the set first and has
    // nothing yet to check it against.
    badfmt_if(16u * geo->lbpersec + lbcnt() > geo->volspace, ix_descriptors,
              "the volume descriptor set runs past the volume");
}

void vds::checkudf(datasrc* src)
{
    // A UDF bridge keeps its volume recognition sequence ("BEA01", ...) in
    // the sector after the terminator. A volume that ends with the set has
    // no such sector.
    const uint32_t S = geo->secsize;
    const uint32_t after = 16u + count; // the sector after the set
    if (uint64_t(after) * geo->lbpersec >= geo->volspace)
        return;
    unsigned char vrs[6];
    if (copies.size() >= size_t(count + 1) * S)
        memcpy(vrs, &copies[size_t(count) * S], sizeof vrs);
    else if (!src->read(uint64_t(after) * S, vrs, sizeof vrs))
        throw error_io(because(ix_read, "the source could not be read at sector ", after));
    extarea = memcmp(vrs + 1, "BEA01", 5) == 0;
}

void vds::checkpathtables()
{
    const uint32_t S = geo->secsize;
    checktables(&copies[0], &pt);
    for (uint16_t k = 0; k < count; ++k) {
        const unsigned char* e = &copies[size_t(k) * S];
        if (types[k] != kind_enhanced)
            continue;
        unsupfmt_if(rd32le(e + pd::vd_lpath) != pt.lpath || rd32be(e + pd::vd_mpath) != pt.mpath,
                    ix_pathtables, "the enhanced volume descriptor names path tables of its own");
        badfmt_if(rd32le(e + pd::vd_ptsize) != pt.bytes, ix_pathtables,
                  "the enhanced volume descriptor gives another path table size");
    }
    if (jk != 0)
        checktables(&copies[size_t(jk) * S], &jpt);
}

void vds::checktables(const unsigned char* d, tables* t) const
{
    t->lpath = rd32le(d + pd::vd_lpath);
    t->mpath = rd32be(d + pd::vd_mpath);
    t->bytes = rd32le(d + pd::vd_ptsize);
    badfmt_if(t->lpath >= geo->volspace, ix_pathtables, "the type L path table at block ", t->lpath,
              " lies past the volume");
    badfmt_if(t->mpath >= geo->volspace, ix_pathtables, "the type M path table at block ", t->mpath,
              " lies past the volume");
    const uint32_t sys = 16u * geo->lbpersec; // the system area's blocks
    badfmt_if(t->lpath < sys, ix_pathtables, "the type L path table at block ", t->lpath,
              " lies in the system area (blocks 0 to 15)");
    badfmt_if(t->mpath < sys, ix_pathtables, "the type M path table at block ", t->mpath,
              " lies in the system area (blocks 0 to 15)");
    const uint32_t L = geo->lbsize;
    const uint32_t n = t->bytes / L + (t->bytes % L != 0);
    badfmt_if(geo->volspace - t->lpath < n || geo->volspace - t->mpath < n, ix_pathtables,
              "the path tables (", t->bytes, " bytes) run past the volume");
}

void vds::makedescs(const lbfunc& rootlen, const lbfunc& ptsize, const lbfunc& jrootlen,
                    const lbfunc& jptsize)
{
    const uint32_t S = geo->secsize;
    const lbfunc volspace = boost::bind(&store::volend, st);
    descs.reserve(count);
    for (uint16_t k = 0; k < count; ++k) {
        const unsigned char* d = &copies[size_t(k) * S];
        if (types[k] == kind_primary || types[k] == kind_enhanced) {
            primarydesc* p = new primarydesc(d, S, st, volspace, rootlen, ptsize, &date);
            descs.push_back(p);
            p->name(&ident, false);
        } else if (types[k] == kind_bootrec) {
            descs.push_back(new bootrecord(d, st, geo, catlb));
        } else if (types[k] == kind_joliet) {
            jolietdesc* j = new jolietdesc(d, S, st, jolietdesc::ownspace(d, volspace, geo->volspace),
                                           jrootlen, jptsize, &date, &jlive);
            descs.push_back(j);
            j->name(&ident, true);
        } else if (types[k] == kind_supp) {
            descs.push_back(new supplementary(d, S));
        } else {
            descs.push_back(new terminator(d, S));
        }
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
