/*
 * Keeps the model of a UDF volume in step with edits of the primary tree and serves the blocks of
 * its structures. Blocks go by the model's own numbers: below vol->N they are the source's, and
 * nextvirt deals out those from vol->N + 1 on to the runs listed in virt; where turns either kind
 * into the image's current block. An edit is staged on a copy of the volume while vol and w go on
 * serving. commitstaged then swaps the copy in, or drop returns the store and the counters to the
 * marks stage took.
 */
#include "tree/udf/udftree.h"

#include "editableiso.h"
#include "runtime/errors.h"
#include "store/lbseq.h"
#include "store/store.h"
#include "tree/dir_impl.h"
#include "tree/file_impl.h"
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
    void getlbs(uint32_t first, uint32_t n, unsigned char* buf) override
    {
        // The writer is reached through the tree on each call, so blocks already laid serve the
        // new contents as soon as commitstaged swaps w.
        const uint32_t L = tree->geo->lbsize;
        for (uint32_t k = 0; k < n; ++k)
            if (!tree->w->getblock(base + first + k, buf + size_t(k) * L))
                memset(buf + size_t(k) * L, 0, L);
    }

private:
    const udftree* tree;
    uint32_t base, count;
};

udftree::udftree(datasrc* src, store* s, const geometry* g, unsigned k)
    : st(s), geo(g), vol(new udf::volume()), runs0(0), virtcount0(0), virt0(0), nextvirt(0),
      slot(k)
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
    w.reset(new udf::writer(vol.get(), this));
    lay();
    keeplast();
}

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
    // Joins consecutive blocks into one run: owned blocks 5, 6, 7 and 10 give a run of 3 at 5 and
    // a run of 1 at 10.
    for (size_t k = 0; k < owned.size();) {
        size_t e = k + 1;
        while (e < owned.size() && owned[e] == owned[e - 1] + 1)
            ++e;
        const uint32_t lb = owned[k], n = uint32_t(e - k);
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
    // Walks back over anchors that touch, which relies on their ascending order: with N at 1000
    // and anchors at 500, 998 and 999, from goes to 999, then 998, and the tail is blocks 998 and
    // 999.
    for (size_t k = vol->anchors.size(); k-- > 0 && vol->anchors[k].lb + 1 == from;)
        from = vol->anchors[k].lb;
    if (from < vol->N)
        st->keeptail(from, vol->N);
}

uint32_t udftree::where(uint32_t lb) const noexcept
{
    try {
        if (lb < vol->N)
            return st->maplb(lb);
        // Entries stand in virt by ascending base, so the run that may hold lb is the one before
        // the first with a larger base. With runs of 4 at 1001 and 2 at 1005, number 1003 is in
        // the first, at offset 2.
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
    uint32_t last = first < srcend ? where(srcend - 1) + 1 : first;
    try {
        // A run that reaches beyond end counts up to end: with end at 1007, a run of 4 at 1005
        // counts for 2 blocks.
        for (const virtrun& r : virt)
            if (r.base < end)
                last = std::max(last, st->lbof(r.seq) + std::min(r.count, end - r.base));
    } catch (const std::exception&) {
    }
    return last;
}

bool udftree::take(uint32_t count, uint32_t* first) noexcept
{
    if (count == 0 || nextvirt > 0xFFFFFFFFu - count)
        return false;
    try {
        // Room in both lists is made before the store takes the run, so that neither push_back
        // after append can fail and leave the store with a run the lists don't know.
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

// The data entries stage puts in virt point at the primary's sequence, not at runs.back(), so the
// last test keeps them from being unappended here.
void udftree::give(uint32_t first, uint32_t count) noexcept
{
    // The last blocks taken go back to the store; others (and the source's)
    // read as zeros once the volume no longer owns them.
    if (virt.empty() || virt.back().base != first || virt.back().count != count ||
        virt.back().seq != &runs.back())
        return;
    st->unappend(&runs.back());
    virt.pop_back();
    runs.pop_back();
    nextvirt = first;
}

namespace {

// Folds ASCII letters alone: 'a' (97) becomes 65, while the bytes of other UTF-8 characters have
// to match exactly.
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
    // The byte counts quarter hours from GMT, signed: -20 gives -300 minutes.
    const int zone = int(static_cast<signed char>(d.b[6])) * 15;
    // The type, 1 for local time, goes in the top four bits and the minutes, in two's complement,
    // in the low twelve: -300 is 0xED4, so tz becomes 0x1ED4.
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
    // The class is read off the editor's wording, so a text changed there can change the code
    // reported here.
    if (strcmp(why, "the directory holds that name already") == 0)
        return ix_exists;
    if (memcmp(why, "a name that", 11) == 0) // the editor's texts are longer
        return ix_argument;
    return ix_full;
}

} // namespace

// An exact match wins at once; otherwise a match with case aside counts if it is the sole one.
// With README and Readme recorded, Readme is found and readme is not. *out may have been written
// even when the result is false.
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

namespace {

// A UDF node named in a counterpart slot: its index, plus one (null: none).
void* slotof(uint32_t node) { return reinterpret_cast<void*>(uintptr_t(node) + 1); }

} // namespace

void udftree::pair(dir_impl* p)
{
    p->setcounterpart(slot, slotof(vol->root));
}

bool udftree::dirof(const dir_impl* d, uint32_t* node) const
{
    if (void* c = d->counterpart(slot)) {
        *node = uint32_t(reinterpret_cast<uintptr_t>(c) - 1);
        return true;
    }
    // A directory with an empty slot is found through its parent: its record there, matched by
    // identifier, gives the name to look for in the parent's UDF node. The recursion ends at a
    // directory whose slot is set, as pair does for the root, or fails where there is no parent.
    const dir_impl* p = d->parent();
    uint32_t up;
    if (!p || !dirof(p, &up))
        return false;
    for (const dirrec& r : p->records())
        if (r.directory() && r.ident() == d->ident())
            return findin(*vol, up, r.name(), node) && vol->nodes[*node].dir;
    return false;
}

// The UDF tree's part of one edit: staged in apply, put in place in commit.
class udftree::step final : public mirrorstep {
public:
    step(udftree* t, int k, uint32_t d, uint32_t e, const std::string& n)
        : tree(t), kind(k), dir(d), entry(e), name(n)
    {
    }
    void apply(const mirroredit& e) override
    {
        made = e.made;
        const lbseq* data = e.contents;
        const uint64_t size = e.contents ? e.contents->length() : 0;
        tree->stage(kind, dir, entry, name, e.date, data, size, &node);
    }
    void undo() noexcept override { tree->drop(); }
    void commit() noexcept override
    {
        tree->commitstaged();
        // The index stage reported is valid in the volume just swapped in; with it in the slot,
        // dirof finds the new directory without a search by name.
        if (made)
            made->setcounterpart(tree->slot, slotof(node));
    }

private:
    udftree* tree;
    int kind;
    uint32_t dir, entry;
    std::string name;
    dir_impl* made = nullptr;
    uint32_t node = 0;
};

std::unique_ptr<mirrorstep> udftree::check(const mirroredit& e)
{
    if (!e.byname)
        throw refused<std::invalid_argument>(
            because(ix_mode, "a UDF bridge is edited by name (EDITABLEISO_EXTENDED), which makes each "
                             "edit in its UDF tree too"));
    if (geo->opts.shared)
        throw refused<std::invalid_argument>(
            because(ix_mode, "a UDF bridge opened with EDITABLEISO_SHARED is not edited"));
    uint32_t dir, entry = 0;
    if (!dirof(e.at, &dir))
        return nullptr; // a directory of the other trees alone
    const bool adds = e.what == mirroredit::addfile || e.what == mirroredit::adddir;
    const std::string& name = adds ? e.text : e.oldname;
    const bool found = findin(*vol, dir, name, &entry);
    if (adds && found)
        throw refused<std::invalid_argument>(because(
            ix_exists, "the UDF tree's directory holds that name already, case aside"));
    if (!adds && (!found || vol->nodes[entry].dir))
        return nullptr; // a file of the other trees alone
    return std::unique_ptr<mirrorstep>(new step(this, e.what, dir, entry, name));
}

void udftree::stage(int k, uint32_t dir, uint32_t entry, const std::string& name,
                    const char* date, const lbseq* data, uint64_t size, uint32_t* made)
{
    drop();
    staged.reset(new udf::volume(*vol));
    // The marks drop goes back to, taken before this edit gets any number or block.
    runs0 = runs.size();
    virtcount0 = virt.size();
    virt0 = nextvirt;
    const char* why = "";
    try {
        // The new contents, where the primary laid them: numbers of their own.
        const uint64_t n = udf::blocksof(size, vol->L);
        if (data && n) {
            if (n > 0xFFFFFFFFu - nextvirt)
                throw refused<std::invalid_argument>(
                    because(ix_full, "the UDF tree: no numbers left for the data's blocks"));
            // The data gets its numbers before the editor can take any, so they start at virt0,
            // where stageon has splitdata place it: with nextvirt at 1001 and n at 3, it has 1001
            // to 1003. The sequence is not put in runs, so drop forgets it without unappending it.
            virt.push_back(virtrun{nextvirt, uint32_t(n), data});
            nextvirt += uint32_t(n);
        }
        if (!stageon(k, dir, entry, name, date, size, made, &why))
            throw refused<std::invalid_argument>(because(codeof(why), "the UDF tree: ", nonum, why));
        stagedw.reset(new udf::writer(staged.get(), this));
    } catch (...) {
        drop();
        throw;
    }
}

bool udftree::stageon(int k, uint32_t dir, uint32_t entry, const std::string& name,
                      const char* date, uint64_t size, uint32_t* made, const char** why)
{
    udf::editor ed(staged.get(), this);
    udf::timestamp t = {};
    if (date && !stampof(date, &t)) {
        *why = "a date it cannot record";
        return false;
    }
    if (!date && k == mirroredit::replace) { // the entry keeps its date
        // The tag's identifier picks the entry's form, which tells where in head the modification
        // time stands.
        const udf::node& n = staged->nodes[entry];
        t = udf::timestamp::read(&n.head[udf::entryformof(udf::get16(&n.head[udf::tag::ident]))->modified()]);
    }
    std::vector<udf::placed> data;
    if (size)
        data = udf::splitdata(virt0, size, vol->L);
    switch (k) {
    case mirroredit::addfile:
        return ed.addfile(dir, name, t, data, size, made, why);
    case mirroredit::adddir:
        return ed.adddir(dir, name, t, made, why);
    case mirroredit::replace:
        return ed.replace(entry, data, size, t, why);
    case mirroredit::remove: {
        std::string recorded = name; // the editor finds the name as recorded
        // findin may have matched with case aside, so the recorded spelling is looked up by child:
        // readme.txt may stand for README.TXT.
        for (const udf::fidrec& f : staged->nodes[dir].fids)
            if (f.child == entry)
                udf::fidname(f.raw, &recorded);
        return ed.remove(dir, recorded, why);
    }
    }
    return false;
}

void udftree::commitstaged() noexcept
{
    if (!staged)
        return;
    // The swaps cannot fail, and the resets then free the old volume and writer. With staged
    // empty, a later drop does nothing, so the blocks taken stay in the store.
    vol.swap(staged);
    w.swap(stagedw);
    staged.reset();
    stagedw.reset();
}

void udftree::drop() noexcept
{
    if (!staged)
        return;
    // Goes from the last run back, the reverse of the order in which they were appended.
    while (runs.size() > runs0) {
        st->unappend(&runs.back());
        runs.pop_back();
    }
    // Cuts off the entries of the data and of the blocks taken alike; with nextvirt set back, the
    // next edit is given the same numbers again.
    virt.resize(virtcount0);
    nextvirt = virt0;
    staged.reset();
    stagedw.reset();
}

} // namespace dravik
