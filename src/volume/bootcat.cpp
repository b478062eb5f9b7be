#include "volume/bootcat.h"

#include "editableiso.h"
#include "store/store.h"
#include "iso/codec.h"
#include "runtime/errors.h"

#include <algorithm>
#include <string.h>

namespace dravik {

namespace {

// Validation entry (El Torito 2.1).
const unsigned ve_header = 0; // Header ID, 1
const unsigned ve_key55 = 30; // key byte 0x55
const unsigned ve_keyaa = 31; // key byte 0xAA
// Initial/default entry (El Torito 2.2), at offset 32 of the catalog.
const unsigned de_offset = 32;
const unsigned de_indicator = 0; // Boot Indicator, 0x88 = bootable
const unsigned de_count = 6;     // Sector Count, LE 16, of 512-byte sectors
const unsigned de_loadrba = 8;   // Load RBA, LE 32
const unsigned catalog_used = 64; // the two entries; the rest must be zero

} // namespace

bootcat::bootcat(datasrc* src, store* s, const geometry* g, uint32_t catlb)
    : st(s), geo(g), copy(g->secsize), entry(nullptr), load(0), replaced(nullptr)
{
    if (!src->read(uint64_t(catlb) * geo->lbsize, copy.data(), geo->secsize))
        throw error_io();
    if (copy[ve_header] != 1 || copy[ve_key55] != 0x55 || copy[ve_keyaa] != 0xAA)
        throw error_badfmt();
    entry = &copy[de_offset];
    load = rd32le(entry + de_loadrba);
    if (entry[de_indicator] != 0x88 || load >= geo->volspace)
        throw error_badfmt();
    // Section headers or entries after the default entry: more than one
    // boot image, which is not supported.
    for (size_t i = catalog_used; i < copy.size(); ++i)
        if (copy[i] != 0)
            throw error_unsupfmt();
    // Every read that can fail comes before the placement: the store
    // cannot take a sequence back.
    const bool table = bootinfo::present(src, geo, load);
    st->place(catlb, geo->lbpersec, this);
    if (table)
        info.emplace(src, st, geo, load);
}

uint32_t bootcat::lbcnt() const
{
    return geo->lbpersec;
}

bool bootcat::names(uint32_t srclb) const
{
    return srclb == load;
}

bootcat::replacement bootcat::prepare(uint32_t, const lbseq* seq, datasrc* content,
                                      uint64_t length, uint64_t oldlength) const
{
    replacement r{seq, rd16le(entry + de_count), {}};
    if (uint64_t(r.count) * 512 >= oldlength && r.count != 0)
        r.count = uint16_t(std::min<uint64_t>((length + 511) / 512, 0xFFFF));
    if (info)
        r.patch = bootinfo::fortable(st, geo, seq, content, length);
    return r;
}

void bootcat::commit(const replacement& r) noexcept
{
    replaced = r.seq;
    wr16le(r.count, entry + de_count);
}

void bootcat::getlbs(uint32_t lb, uint32_t count, unsigned char* buf)
{
    wr32le(replaced ? st->lbof(replaced) : st->maplb(load), entry + de_loadrba);
    memcpy(buf, &copy[size_t(lb) * geo->lbsize], size_t(count) * geo->lbsize);
}

} // namespace dravik
