#include "volume/bootcat.h"

#include "editableiso.h"
#include "store/store.h"
#include "iso/codec.h"
#include "runtime/errors.h"
#include "volume/catextension.h"
#include "volume/catsection.h"
#include "volume/catvalidation.h"

#include <algorithm>
#include <string.h>

namespace dravik {

namespace {

const size_t E = catentry::size;

} // namespace

bootcat::bootcat(datasrc* src, store* s, const geometry* g, uint32_t catlb)
    : st(s), geo(g), copy(g->secsize), used(0)
{
    if (!src->read(uint64_t(catlb) * geo->lbsize, copy.data(), geo->secsize))
        throw error_io(because(ix_read, "the source could not be read at the boot catalog, block ",
                               catlb));
    parse(uint64_t(src->size()) / geo->lbsize);
    // Every read that can fail comes before the placement: the store
    // cannot take a sequence back.
    std::vector<bootinfo::kind> kinds;
    for (size_t i = 0; i < boots.size(); ++i)
        kinds.push_back(bootinfo::probe(src, geo, boots[i]->load()));
    st->place(catlb, geo->lbpersec, this);
    std::vector<uint32_t> done;
    for (size_t i = 0; i < boots.size(); ++i) {
        const uint32_t load = boots[i]->load();
        if (!kinds[i].any() || std::count(done.begin(), done.end(), load) != 0)
            continue;
        done.push_back(load);
        infos.push_back(new bootinfo(src, st, geo, load, kinds[i]));
    }
}

bootcat::bootcat(store* s, const geometry* g) : st(s), geo(g), used(0) {}

void bootcat::parse(uint64_t srcblocks)
{
    badfmt_if(!catvalidation::valid(&copy[0]), ix_bootcatalog,
              "the boot catalog has no valid validation entry");
    catvalidation* v = new catvalidation(&copy[0]);
    entries.push_back(v);
    const unsigned char* d = &copy[E];
    badfmt_if(d[catboot::be_indicator] != catboot::bootable, ix_bootcatalog,
              "the boot catalog's default entry is not bootable");
    addboot(d, v->platform(), geo->volspace);
    size_t at = 2 * E;
    bool last = false;
    while (!last && at + E <= copy.size() && catsection::isheader(&copy[at])) {
        catsection* h = new catsection(&copy[at]);
        entries.push_back(h);
        last = h->last();
        at = parsesection(at + E, h->platform(), h->entries(), srcblocks);
    }
    // A header that promised more sections and ended the catalog.
    badfmt_if(at > 2 * E && !last, ix_bootcatalog,
              "the boot catalog ends in a section that promised more");
    used = at;
    // Anything else after the entries is a layout the catalog does not know.
    for (size_t i = used; i < copy.size(); ++i)
        if (copy[i] != 0)
            throw error_unsupfmt(because(ix_bootcatalog, "the boot catalog holds bytes at offset ",
                                         i, " after its last entry"));
}

size_t bootcat::parsesection(size_t at, unsigned char platform, uint16_t n, uint64_t srcblocks)
{
    for (uint16_t k = 0; k < n; ++k) {
        badfmt_if(at + E > copy.size() || !catboot::isentry(&copy[at]), ix_bootcatalog,
                  "boot catalog entry ", boots.size() + 1, " is not a boot entry");
        // A section entry may point into data after the volume.
        addboot(&copy[at], platform, srcblocks);
        for (at += E; at + E <= copy.size() && catextension::isextension(&copy[at]); at += E)
            entries.push_back(new catextension(&copy[at]));
    }
    return at;
}

void bootcat::addboot(const unsigned char* r, unsigned char platform, uint64_t limit)
{
    const uint32_t per = rbablocks(geo);
    // Blocks are counted in 32 bits: a larger source still holds no image
    // past block 2^32 - 1.
    badfmt_if(uint64_t(rd32le(r + catboot::be_loadrba)) * per >= std::min<uint64_t>(limit, 0xFFFFFFFFu),
              ix_bootcatalog, "boot catalog entry ", boots.size() + 1, ": image past the ",
              nonum, limit == geo->volspace ? "volume" : "source");
    catboot* b = new catboot(r, platform, st, per);
    entries.push_back(b);
    boots.push_back(b);
}

bool bootcat::names(uint32_t srclb) const
{
    for (const catboot* b : boots)
        if (b->load() == srclb)
            return true;
    return false;
}

bool bootcat::carriesinfo(uint32_t srclb) const
{
    for (const bootinfo& i : infos)
        if (i.source() == srclb)
            return true;
    return false;
}

bootcat::replacement bootcat::prepare(uint32_t srclb, const lbseq* seq, datasrc* content,
                                      uint64_t length, uint64_t oldlength) const
{
    replacement r{srclb, seq, length, oldlength, bootinfo::patcher()};
    for (const bootinfo& i : infos)
        if (i.source() == srclb)
            r.patch = bootinfo::fornew(st, geo, i.carries(), seq, content, length);
    return r;
}

void bootcat::commit(const replacement& r) noexcept
{
    for (catboot* b : boots) {
        if (b->load() != r.srclb)
            continue;
        uint16_t n = b->sectors();
        if (n != 0 && uint64_t(n) * 512 >= r.oldlength)
            n = uint16_t(std::min<uint64_t>((r.length + 511) / 512, 0xFFFF));
        b->follow(r.seq, r.length, n);
    }
}

bootcat::followed bootcat::following() const
{
    followed f;
    for (const catboot* b : boots)
        f.push_back(follows{b->contents(), b->length(), b->sectors()});
    return f;
}

void bootcat::swapfollowing(followed& f) noexcept
{
    for (size_t i = 0; i < boots.size() && i < f.size(); ++i) {
        const follows was{boots[i]->contents(), boots[i]->length(), boots[i]->sectors()};
        boots[i]->follow(f[i].seq, f[i].length, f[i].count);
        f[i] = was;
    }
}

uint32_t bootcat::lbcnt() const
{
    return geo->lbpersec;
}

void bootcat::getlbs(uint32_t lb, uint32_t count, unsigned char* buf)
{
    for (size_t i = 0; i < entries.size(); ++i)
        entries[i].write(&copy[i * E]);
    memcpy(buf, &copy[size_t(lb) * geo->lbsize], size_t(count) * geo->lbsize);
}

} // namespace dravik
