/*
 * Keeps the UDF side of a bridge image: the runs laid in the store are filled by a writer on each
 * read, and edits are tried on a copy first. The constructor loads the volume, lays its source
 * blocks and fixes the end anchors. After that stage() copies the volume and lets an editor change
 * the copy, with take() and give() supplying blocks; commit() swaps the copy in, drop() undoes it.
 * The run list, the virt table and nextvirt serve both paths and must stay in step, and the store
 * holds pointers to the runs.
 */
#include "bridge/udftree.h"

#include "editableiso.h"
#include "runtime/errors.h"
#include "store/lbseq.h"
#include "store/store.h"
#include "iso/datetime.h"
#include "udf/edit.h"
#include "udf/fentry.h"
#include "udf/loader.h"
#include "udf/tag.h"

#include <algorithm>
#include <new>
#include <string.h>

namespace dravik {

// The volume's blocks [base, base + count) in the model's numbers, as the
// writer makes them now; a block no structure owns any longer (a removed
// entry's) reads as zeros.
class udftree::run final : public lbseq {
public:
    run(const udftree* t, uint32_t b, uint32_t n) : tree(t), base(b), count(n) {}
    uint32_t lbcnt() const override { return count; }
    // The tree's writer is looked up on each call, so a run serves a committed edit without being
    // laid again. Blocks taken for an edit that is still staged read as zeros, since the current
    // writer does not own them.
    void getlbs(uint32_t first, uint32_t n, unsigned char* buf) override
    {
        const uint32_t L = tree->geo->lbsize;
        for (uint32_t k = 0; k < n; ++k)
            if (!tree->w->getblock(base + first + k, buf + size_t(k) * L))
                memset(buf + size_t(k) * L, 0, L);
    }
    uint32_t first() const { return base; }

private:
    const udftree* tree;
    uint32_t base, count;
};

udftree::udftree(datasrc* src, store* s, const geometry* g)
    : st(s), geo(g), vol(new udf::volume()), runs0(0), virt0(0), database(0), datablocks(0),
      nextvirt(0)
{
    unsupfmt_if(geo->lbsize != 2048, ix_unsupported, "a UDF bridge of logical blocks of ",
                geo->lbsize, " bytes (UDF's are of 2048)");
    udf::refusal r = {"", false, ix_none};
    if (!udf::loadvolume(src, vol.get(), &r)) {
        if (r.unsupported)
            throw error_unsupfmt(because(r.code, "a UDF bridge whose UDF volume is not kept: ",
                                         nonum, r.why));
        throw error_badfmt(because(r.code, "a UDF bridge whose UDF volume is broken: ", nonum, r.why));
    }
    nextvirt = vol->N + 1; // past every source block and the model's own end anchor
    // The order is fixed: the writer works on the loaded volume and asks this object for
    // positions, and lay() needs the writer's list of owned blocks.
    w.reset(new udf::writer(vol.get(), this));
    lay();
    keeplast();
}

// Defined here, where run is a complete type, because destroying the list of runs deletes them.
udftree::~udftree() {}

void udftree::facts(ixudf* out) const noexcept
{
    out->revision = vol->udfrev;
    out->reserved = 0;
    out->flags = geo->opts.extended && !geo->opts.shared ? IX_UDF_EDITED : 0;
    out->files = vol->files;
    out->dirs = vol->dirs;
    out->partstart = vol->pstart;
    out->partblocks = vol->plennow(this);
}

void udftree::lay()
{
    const std::vector<uint32_t> owned = w->owned();
    // Joins consecutive numbers, which relies on the list being ascending: owned blocks 32, 33, 34
    // and 40 give one run of three at 32 and one of a single block at 40.
    for (size_t k = 0; k < owned.size();) {
        size_t e = k + 1;
        while (e < owned.size() && owned[e] == owned[e - 1] + 1)
            ++e;
        const uint32_t lb = owned[k], n = uint32_t(e - k);
        // Tested before place(), and block by block, so that the refusal names the first block
        // that collides.
        for (uint32_t b = lb; b < lb + n; ++b)
            badfmt_if(!st->isfree(b, 1), ix_overlap, "the UDF structure at block ", b,
                      " lies where an ISO 9660 structure is");
        runs.push_back(new run(this, lb, n));
        st->place(lb, n, &runs.back());
        k = e;
    }
}

void udftree::keeplast()
{
    // The anchors that end a volume ending with the source (genisoimage
    // pads its end with a run of them) stay after everything added; data
    // after the volume, kept after everything added, holds them else.
    if (vol->N != geo->volspace)
        return;
    uint32_t from = vol->N;
    // Walks back from the end while each anchor touches the one after it. With N = 1000 and
    // anchors at 256, 998 and 999, from goes to 999, then 998, and stops at 256, so blocks 998 and
    // 999 are kept last.
    for (size_t k = vol->anchors.size(); k-- > 0 && vol->anchors[k].lb + 1 == from;)
        from = vol->anchors[k].lb;
    if (from < vol->N)
        st->keeptail(from, vol->N);
}

// Turns a model number into the block's present position in the store. Source numbers go through
// the store's map, later ones through virt. A number found in neither, such as data reserved but
// not yet committed, comes back unchanged, and so does one whose lookup throws, as this must not
// fail.
uint32_t udftree::where(uint32_t lb) const noexcept
{
    try {
        if (lb < vol->N)
            return st->maplb(lb);
        // Finds the first run with a base above lb; the one before it is the only candidate. For
        // runs at 1001 (4 blocks) and 1010 (2), 1003 falls in the first and lies two blocks into
        // its sequence, while 1007 is in neither.
        std::vector<virtrun>::const_iterator it = std::upper_bound(
            virt.begin(), virt.end(), virtrun{lb, 0, nullptr});
        if (it == virt.begin())
            return lb;
        --it;
        if (lb - it->base >= it->count)
            return lb;
        return st->lbof(it->seq) + (lb - it->base);
    } catch (const std::exception&) {
        return lb;
    }
}

uint32_t udftree::past(uint32_t first, uint32_t end) const noexcept
{
    // Of the source's blocks, those of its partition.
    const uint32_t srcend = std::min(end, vol->pstart + vol->plen0);
    // Looks up only the last source block below end, so it counts on the store keeping source
    // blocks in their order.
    uint32_t last = first < srcend ? where(srcend - 1) + 1 : first;
    try {
        // A run that crosses end counts only up to it: with base 5008, count 4 and end 5010, two
        // blocks are counted.
        for (const virtrun& r : virt)
            if (r.base < end)
                last = std::max(last, st->lbof(r.seq) + std::min(r.count, end - r.base));
    } catch (const std::exception&) {
    }
    return last;
}

bool udftree::take(uint32_t count, uint32_t* first) noexcept
{
    // Written as a subtraction because nextvirt + count could wrap around 32 bits and pass the
    // test.
    if (count == 0 || nextvirt > 0xFFFFFFFFu - count)
        return false;
    try {
        // Both tables get their room before the store learns of the run, so nothing can throw
        // between append() and the two push_backs and leave the store with a run that is not
        // listed. If append() throws, the unique_ptr frees the run.
        virt.reserve(virt.size() + 1);
        runs.reserve(runs.size() + 1);
        std::unique_ptr<run> r(new run(this, nextvirt, count));
        st->append(r.get());
        virt.push_back(virtrun{nextvirt, count, r.get()});
        runs.push_back(r.release());
    } catch (const std::exception&) {
        return false;
    }
    *first = nextvirt;
    nextvirt += count;
    return true;
}

void udftree::give(uint32_t first, uint32_t count) noexcept
{
    // The last blocks taken go back to the store; others (and the source's)
    // read as zeros once the volume no longer owns them.
    if (virt.empty() || virt.back().base != first || virt.back().count != count ||
        virt.back().seq != &runs.back())
        return;
    // The store must let go of the run first, since runs.pop_back() deletes it.
    st->unappend(&runs.back());
    virt.pop_back();
    runs.pop_back();
    nextvirt = first;
}

namespace {

// Compares with a-z folded to A-Z by subtracting 32; other bytes, those of UTF-8 letters included,
// must be equal, and the locale plays no part.
bool sameletters(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t k = 0; k < a.size(); ++k) {
        const char x = a[k] >= 'a' && a[k] <= 'z' ? char(a[k] - 32) : a[k];
        const char y = b[k] >= 'a' && b[k] <= 'z' ? char(b[k] - 32) : b[k];
        if (x != y)
            return false;
    }
    return true;
}

// The UDF timestamp of a date text; false when it is none.
bool stampof(const char* text, udf::timestamp* t)
{
    dirtime d;
    try {
        d = parse_dirtime(text);
    } catch (const std::invalid_argument&) {
        return false;
    }
    // The ISO zone counts quarter hours and UDF's minutes, in the low 12 bits as two's complement
    // under a type of 1. An offset of -20 becomes -300 minutes, 0xED4 in 12 bits, and is stored as
    // 0x1ED4.
    const int zone = int(static_cast<signed char>(d.b[6])) * 15;
    t->tz = uint16_t((1u << 12) | (uint32_t(zone) & 0xFFFu));
    t->yr = int16_t(1900 + d.b[0]);
    t->mon = d.b[1];
    t->dy = d.b[2];
    t->hr = d.b[3];
    t->min = d.b[4];
    t->sec = d.b[5];
    t->cs = t->hus = t->us = 0;
    return true;
}

// The class of an editor's refusal.
ixcode codeof(const char* why)
{
    // The texts are compared literally, so rewording one in the editor would silently turn its
    // code into ix_full.
    if (strcmp(why, "the directory holds that name already") == 0)
        return ix_exists;
    if (memcmp(why, "a name that", 11) == 0) // the editor's texts are longer
        return ix_argument;
    return ix_full;
}

} // namespace

// An exact match wins at once, even after loose ones. Looking for "readme" finds a lone README,
// but README beside Readme makes two loose matches and fails. *out may have been written even when
// the result is false.
bool udftree::findin(const udf::volume& v, uint32_t dir, const std::string& name, uint32_t* out)
{
    unsigned loose = 0;
    std::string s;
    for (const udf::fidrec& f : v.nodes[dir].fids) {
        if (f.child == udf::fidrec::none || !udf::fidname(f.raw, &s))
            continue;
        if (s == name) {
            *out = f.child;
            return true;
        }
        if (sameletters(s, name) && loose++ == 0)
            *out = f.child;
    }
    return loose == 1;
}

void udftree::stage(op o, const std::vector<std::string>& path, const std::string& name,
                    const char* date, uint64_t size)
{
    // An edit left staged is undone first, or the marks set below would count its runs as
    // permanent.
    drop();
    if (geo->opts.shared)
        throw refused<std::invalid_argument>(
            because(ix_mode, "a UDF bridge opened with EDITABLEISO_SHARED is not edited"));
    // A directory or file the UDF tree lacks: the ISO 9660 tree's alone.
    uint32_t dir = vol->root;
    // Passing dir as both input and output works because findin() takes the input by value.
    // Returning here leaves nothing staged, which makes the later commit() do nothing.
    for (const std::string& p : path)
        if (!findin(*vol, dir, p, &dir) || !vol->nodes[dir].dir)
            return;
    uint32_t entry;
    if ((o == replace || o == remove) &&
        (!findin(*vol, dir, name, &entry) || vol->nodes[entry].dir))
        return;
    staged.reset(new udf::volume(*vol));
    // Marks for drop(): runs and numbers beyond these belong to this edit.
    runs0 = runs.size();
    virt0 = nextvirt;
    const char* why = "";
    try {
        if (!stageon(o, dir, name, date, size, &why)) {
            drop();
            throw refused<std::invalid_argument>(because(codeof(why), "the UDF tree: ", nonum, why));
        }
        virt.reserve(virt.size() + 1); // for the data, at the commit
        stagedw.reset(new udf::writer(staged.get(), this));
    } catch (...) {
        drop();
        throw;
    }
}

bool udftree::stageon(op o, uint32_t dir, const std::string& name, const char* date,
                      uint64_t size, const char** why)
{
    udf::editor ed(staged.get(), this);
    udf::timestamp t = {};
    uint32_t entry = 0;
    if (o == replace || o == remove)
        findin(*staged, dir, name, &entry);
    if (date && !stampof(date, &t)) {
        *why = "a date it cannot record";
        return false;
    }
    // Read from the entry's own header, where the offset of the modification time depends on the
    // entry's form.
    if (!date && o == replace) { // the entry keeps its date
        const udf::node& n = staged->nodes[entry];
        t = udf::timestamp::read(&n.head[udf::entryformof(udf::get16(&n.head[udf::tag::ident]))->modified()]);
    }
    // The data's numbers are set aside before the editor takes any: with nextvirt 5001 and three
    // data blocks, the data gets 5001 to 5003 and the editor's blocks start at 5004. No run is
    // appended for them; commit() ties them to the caller's sequence.
    database = nextvirt;
    datablocks = 0;
    std::vector<udf::placed> data;
    if (o == addfile || o == replace) {
        const uint64_t n = udf::blocksof(size, vol->L);
        // Compared in 64 bits before the cast below, which would otherwise cut off a huge count.
        if (n > 0xFFFFFFFFu - nextvirt) {
            *why = "no room for the data's blocks";
            return false;
        }
        datablocks = uint32_t(n);
        nextvirt += datablocks;
        data = udf::splitdata(database, size, vol->L);
    }
    uint32_t index;
    switch (o) {
    case addfile:
        return ed.addfile(dir, name, t, data, size, &index, why);
    case adddir:
        return ed.adddir(dir, name, t, &index, why);
    case replace:
        return ed.replace(entry, data, size, t, why);
    case remove: {
        std::string recorded = name; // the editor finds the name as recorded
        for (const udf::fidrec& f : staged->nodes[dir].fids)
            if (f.child == entry)
                udf::fidname(f.raw, &recorded);
        return ed.remove(dir, recorded, why);
    }
    }
    return false;
}

void udftree::commit(const lbseq* data) noexcept
{
    if (!staged)
        return;
    if (datablocks && data) {
        const virtrun r{database, datablocks, data};
        // Inserted by base, not at the end, because the editor's blocks were numbered after the
        // data's and where() needs virt sorted.
        virt.insert(std::upper_bound(virt.begin(), virt.end(), r), r); // room reserved
    }
    vol.swap(staged);
    w.swap(stagedw);
    staged.reset();
    stagedw.reset();
}

void udftree::drop() noexcept
{
    if (!staged)
        return;
    // Newest first, as they were appended. The data's numbers enter virt only in commit(), so the
    // last entries of virt and runs belong together here.
    while (runs.size() > runs0) {
        st->unappend(&runs.back());
        virt.pop_back();
        runs.pop_back();
    }
    nextvirt = virt0;
    staged.reset();
    stagedw.reset();
}

void udftree::refuseplain() const
{
    throw refused<std::invalid_argument>(
        because(ix_mode, "a UDF bridge is edited by name (EDITABLEISO_EXTENDED), which makes each "
                         "edit in its UDF tree too"));
}

} // namespace dravik
