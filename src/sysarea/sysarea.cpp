#include "sysarea/sysarea.h"

#include "editableiso.h"
#include "store/store.h"
#include "runtime/errors.h"
#include "sysarea/apm.h"
#include "sysarea/gpt.h"
#include "sysarea/mbr.h"
#include "volume/bootcat.h"

#include <algorithm>
#include <string.h>

namespace dravik {

namespace {

uint32_t blocksof(datasrc* src, const geometry* geo)
{
    const uint64_t n = uint64_t(src->size()) / geo->lbsize;
    return uint32_t(std::min<uint64_t>(n, 0xFFFFFFFFu));
}

} // namespace

sysarea::sysarea(datasrc* src, store* s, const geometry* g, const bootcat& bc, uint32_t e)
    : st(s), geo(g), srcblocks(blocksof(src, g)), isoend(e), map(s, g, srcblocks)
{
    // The tables count in 512-byte sectors and 2048-byte blocks: images of
    // other block sizes (which no mastering tool writes with such tables)
    // are served as they are.
    if (geo->lbsize == 2048) {
        bytes.resize(size_t(16) * geo->secsize);
        if (!src->read(0, bytes.data(), uint32_t(bytes.size())))
            throw readfail(0);
        if (recognise(src, bc))
            lay();
    }
    if (!active())
        keepbootdata(bc);
}

void sysarea::keepbootdata(const bootcat& bc)
{
    // A boot entry that points past the volume (into a partition appended
    // after it) keeps the data after the volume, even where no partition
    // table is kept valid.
    for (size_t i = 0; i < bc.bootentries(); ++i)
        if (bc.bootentry(i).load() >= geo->volspace && srcblocks > geo->volspace) {
            st->keeptail(geo->volspace, srcblocks);
            return;
        }
}

bool sysarea::recognise(datasrc* src, const bootcat& bc)
{
    const uint32_t per = map.per();
    images.reset(new bootimages(&bc, per));
    const uint64_t volend = uint64_t(geo->volspace) * per;
    const ptable::found m = mbr::recognise(bytes.data(), &map, images.get(), volend);
    const ptable::found g = gpt::recognise(bytes.data(), bytes.size(), src, &map);
    const ptable::found a = apm::recognise(bytes.data(), bytes.size(), src, &map);
    if (m == ptable::unknown || g == ptable::unknown || a == ptable::unknown)
        return false;
    if (m == ptable::absent && g == ptable::absent && a == ptable::absent)
        return false;
    // The structures of the volume must leave the area, and the GPT's
    // backup within the volume, free.
    if (!st->isfree(0, 16u * geo->lbpersec))
        return false;
    std::unique_ptr<gpt> t(g == ptable::known ? new gpt(bytes.data(), &map, images.get()) : nullptr);
    const uint32_t first = t ? uint32_t(t->backupentries() / per) : geo->volspace;
    if (first < geo->volspace && !st->isfree(first, geo->volspace - first))
        return false;
    if (m == ptable::known)
        tables.push_back(new mbr(bytes.data(), &map, images.get(), volend));
    if (a == ptable::known)
        tables.push_back(new apm(bytes.data(), src, &map, images.get()));
    if (t) {
        backup.reset(new gptbackup(src, geo, t.get(), srcblocks));
        tables.push_back(t.release());
    }
    return true;
}

void sysarea::lay()
{
    uint32_t from = geo->volspace;
    if (isoend != 0)
        from = std::min(from, isoend);
    if (backup)
        from = std::min(from, backup->srcfirst());
    if (from < geo->volspace || srcblocks > geo->volspace) {
        try {
            st->keeptail(from, srcblocks);
        } catch (const error_internal&) {
            // A structure of the volume lies across where the data after
            // it would begin: the area is left as the source has it.
            tables.clear();
            backup.reset();
            return;
        }
    }
    out.resize(bytes.size());
    st->place(0, 16u * geo->lbpersec, this);
    if (backup)
        st->place(backup->srcfirst(), backup->lbcnt(), backup.get());
}

sysarea::description sysarea::describe() const
{
    description d = {0, active(), ""};
    const unsigned char* b = bytes.data();
    if (bytes.size() < 2048 + 4) // not read: blocks of other sizes
        return d;
    // MBR (signature 0x55AA, a partition entry with a type), GPT ("EFI
    // PART" at LBA 1), APM ("ER" driver descriptor, "PM" at 2048).
    bool entry = false;
    for (unsigned i = 0; i < 4; ++i)
        entry = entry || b[446 + 16 * i + 4] != 0;
    if (b[510] == 0x55 && b[511] == 0xAA && entry)
        d.kinds |= IX_SA_MBR;
    if (memcmp(b + 512, "EFI PART", 8) == 0)
        d.kinds |= IX_SA_GPT;
    if (b[0] == 'E' && b[1] == 'R' && b[2048] == 'P' && b[2049] == 'M')
        d.kinds |= IX_SA_APM;
    if (d.kinds == 0 && std::any_of(bytes.begin(), bytes.end(), [](unsigned char c) { return c != 0; }))
        d.kinds |= IX_SA_OTHER;
    if (!d.maintained && d.kinds != 0)
        d.why = d.kinds == IX_SA_OTHER
                    ? "kept as is: the system area holds no partition table"
                    : "kept as is, the disk view is not maintained: a table this library does not follow";
    return d;
}

uint32_t sysarea::lbcnt() const
{
    return 16u * geo->lbpersec;
}

void sysarea::getlbs(uint32_t lb, uint32_t count, unsigned char* buf)
{
    // The whole area, as a stream reads it, is built in buf itself.
    unsigned char* sa = lb == 0 && count == lbcnt() ? buf : out.data();
    memcpy(sa, bytes.data(), bytes.size());
    for (const ptable& p : tables)
        p.write(sa);
    if (sa != buf)
        memcpy(buf, &out[size_t(lb) * geo->lbsize], size_t(count) * geo->lbsize);
}

} // namespace dravik
