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

// The IX_SA_* kinds of what the area a holds: an MBR signature with a
// typed entry, a GPT header, an Apple partition map, other bytes.
uint32_t kindsof(const std::vector<unsigned char>& a)
{
    const unsigned char* b = a.data();
    bool typed = false;
    for (unsigned i = 0; i < 4; ++i)
        typed = typed || b[mbr::mb_entries + 16 * i + mbr::pe_type] != 0;
    uint32_t k = 0;
    if (b[mbr::mb_signature] == 0x55 && b[mbr::mb_signature + 1] == 0xAA && typed)
        k |= IX_SA_MBR;
    if (memcmp(b + 512, "EFI PART", 8) == 0)
        k |= IX_SA_GPT;
    if (b[apm::dd_signature] == 'E' && b[apm::dd_signature + 1] == 'R' &&
        b[apm::blocksize] == 'P' && b[apm::blocksize + 1] == 'M')
        k |= IX_SA_APM;
    if (k == 0 && std::any_of(a.begin(), a.end(), [](unsigned char c) { return c != 0; }))
        k |= IX_SA_OTHER;
    return k;
}

} // namespace

sysarea::sysarea(datasrc* src, store* s, const geometry* g, const bootcat& bc, uint32_t e)
    : st(s), geo(g), srcblocks(blocksof(src, g)), isoend(e), map(s, g, srcblocks), kinds(0),
      kepttail(false)
{
    bytes.resize(size_t(16) * geo->secsize);
    if (!src->read(0, bytes.data(), uint32_t(bytes.size())))
        throw readfail(0);
    kinds = kindsof(bytes);
    // The tables count in 512-byte sectors and 2048-byte blocks: images of
    // other block sizes (which no mastering tool writes with such tables)
    // are served as they are.
    if (geo->lbsize != 2048) {
        if ((kinds & ~IX_SA_OTHER) != 0)
            why = "the partition tables count blocks of 2048 bytes, the image's are of " +
                  std::to_string(geo->lbsize);
    } else if (recognise(src, bc)) {
        lay();
    }
    if (!active()) {
        keepafter();
        std::vector<unsigned char>().swap(bytes);
    }
    if (!active() && kinds == IX_SA_OTHER)
        said = "kept as is: the system area holds no partition table";
    else if (!active() && kinds != 0)
        said = "kept as is, the disk view is not maintained: " +
               (why.empty() ? std::string("no entry follows a place") : why);
}

bool sysarea::keepafter()
{
    uint32_t from = geo->volspace;
    if (isoend != 0)
        from = std::min(from, isoend);
    if (backup)
        from = std::min(from, backup->srcfirst());
    if (from == geo->volspace && srcblocks <= geo->volspace)
        return true;
    try {
        st->keeptail(from, srcblocks);
    } catch (const error_internal&) {
        return false;
    }
    kepttail = true;
    return true;
}

bool sysarea::recognise(datasrc* src, const bootcat& bc)
{
    const uint32_t per = map.per();
    images.reset(new bootimages(&bc, per));
    covers.reset(new cover(&map, images.get(), 16u * geo->secsize / 512u,
                           uint64_t(geo->volspace) * per));
    std::string w[3];
    const ptable::found m = mbr::recognise(bytes.data(), &map, covers.get(), images.get(), &w[0]);
    const ptable::found g = gpt::recognise(bytes.data(), bytes.size(), src, &map, covers.get(), &w[1]);
    const ptable::found a = apm::recognise(bytes.data(), bytes.size(), src, &map, covers.get(), &w[2]);
    const ptable::found f[3] = {m, g, a};
    for (int i = 0; i < 3; ++i)
        if (f[i] == ptable::unknown) {
            why = w[i];
            return false;
        }
    if (m == ptable::absent && g == ptable::absent && a == ptable::absent)
        return false;
    // The structures of the volume must leave the area, and the GPT's
    // backup within the volume, free.
    if (!st->isfree(0, 16u * geo->lbpersec)) {
        why = "a structure of the volume lies in the system area";
        return false;
    }
    std::unique_ptr<gpt> t(g == ptable::known ? new gpt(bytes.data(), &map, images.get()) : nullptr);
    const uint32_t first = t ? uint32_t(t->backupentries() / per) : geo->volspace;
    if (first < geo->volspace && !st->isfree(first, geo->volspace - first)) {
        why = "a structure of the volume lies where the GPT's backup is";
        return false;
    }
    if (m == ptable::known)
        tables.push_back(new mbr(bytes.data(), &map, covers.get(), images.get()));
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
    if (!keepafter()) {
        // A structure of the volume lies across where the data after it
        // would begin: the area is left as the source has it.
        tables.clear();
        backup.reset();
        why = "a structure of the volume lies across the start of the data after it";
        return;
    }
    out.resize(bytes.size());
    st->place(0, 16u * geo->lbpersec, this);
    if (backup)
        st->place(backup->srcfirst(), backup->lbcnt(), backup.get());
}

sysarea::description sysarea::describe() const
{
    // why: "kept as is, the disk view is not maintained: MBR entry 2 ...".
    return description{kinds, active(), said.c_str()};
}

uint32_t sysarea::after() const
{
    return kepttail ? st->srcend() - geo->volspace : 0;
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
