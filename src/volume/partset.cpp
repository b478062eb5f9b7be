#include "volume/partset.h"

#include "editableiso.h"
#include "store/store.h"
#include "iso/codec.h"
#include "runtime/errors.h"
#include "volume/jolietdesc.h"
#include "volume/partdesc.h"
#include "volume/pathts.h"
#include "volume/primarydesc.h"
#include "volume/standin.h"
#include "volume/vds.h"

#include <algorithm>
#include <memory>
#include <string.h>

namespace dravik {

namespace {

typedef primarydesc pd;

const uint32_t offset = 16, first = 32, maxdescs = 8;
// Continuation areas compared at most, as the image tree reads at most.
const size_t maxareas = 1u << 20;

// The lbmap target of partset::shift.
class shiftof {
public:
    explicit shiftof(const partset* s) : ps(s) {}
    uint32_t operator()(uint32_t lb) const { return ps->shift(lb); }

private:
    const partset* ps;
};

// The lbfunc target of the partition's volume space: where source block
// b (the end of the ISO 9660 data) lies now, counted from block 16.
class spaceof {
public:
    spaceof(const store* s, uint32_t b) : st(s), block(b) {}
    uint32_t operator()() const { return st->maplb(block) - offset; }

private:
    const store* st;
    uint32_t block;
};

uint32_t blocksfor(uint32_t bytes, uint32_t L)
{
    return bytes / L + (bytes % L != 0);
}

} // namespace

// What the comparison of the source's two trees pairs: each directory
// and each continuation block of the image tree with its copy (source
// blocks), and the continuation areas of each such block.
struct partset::matching {
    std::vector<dirpair> dirs;
    std::map<uint32_t, uint32_t> ceblocks;
    std::map<uint32_t, std::vector<cecopy::area> > areas;
    std::vector<std::pair<uint32_t, cecopy::area> > todo; // areas not compared yet
    size_t nareas = 0;

    // The partition tree's address of the source's image tree address lb.
    uint32_t shift(uint32_t lb) const
    {
        const auto d = std::lower_bound(dirs.begin(), dirs.end(), lb,
                                        [](const dirpair& p, uint32_t b) { return p.main < b; });
        if (d != dirs.end() && d->main == lb)
            return d->part - offset;
        const auto c = ceblocks.find(lb);
        if (c != ceblocks.end())
            return c->second - offset;
        return lb >= offset ? lb - offset : lb;
    }
    // Pairs the continuation area that the image tree's CE entry at ce
    // names with the one the copy's entry at pce names; false when they
    // disagree with what is paired already.
    bool pairce(const unsigned char* ce, const unsigned char* pce, uint32_t L)
    {
        const uint32_t lb = rd32le(ce + addrshift::su_loc);
        const uint32_t plb = rd32le(pce + addrshift::su_loc) + offset;
        const cecopy::area a = {rd32le(ce + addrshift::ce_off), rd32le(ce + addrshift::ce_len)};
        if (a.offset >= L || a.length > L - a.offset || plb < offset)
            return false;
        const auto in = ceblocks.emplace(lb, plb);
        if (in.first->second != plb)
            return false;
        std::vector<cecopy::area>& v = areas[lb];
        for (const cecopy::area& b : v)
            if (b.offset == a.offset && b.length == a.length)
                return true;
        if (++nareas > maxareas)
            return false;
        v.push_back(a);
        todo.push_back(std::make_pair(lb, a));
        return true;
    }
};

partset::partset(datasrc* src, store* s, const geometry* g, const trees& t)
    : st(s), geo(g), end(0), live(false), skip(0), joliet(false), shifter(shiftof(this))
{
    if (geo->secsize != 2048 || geo->lbsize != 2048 || geo->volspace <= first + maxdescs)
        return;
    if (!recognise(src))
        return;
    if (!st->isfree(first, uint32_t(copies.size() / 2048))) {
        end = 0;
        return;
    }
    const vds& vd = *t.vd;
    matching m;
    skip = readskip(src, vd.rootrec());
    bool ok = matchtree(src, m, vd.rootrec(), vd.lpathtlb(), vd.mpathtlb(), vd.pathtsize(), 0);
    if (ok && copies.size() / 2048 > 1 && jolietdesc::isjoliet(&copies[2048])) {
        joliet = true;
        const vds::tables& j = vd.joliettables();
        ok = vd.joliet() && t.jpt &&
             matchtree(src, m, vd.jolietroot(), j.lpath, j.mpath, j.bytes, 1);
    }
    ok = ok && matchareas(src, m) && build(m, t);
    live = ok;
    makedescs(t, ok);
    st->place(first, lbcnt(), this);
}

bool partset::recognise(datasrc* src)
{
    std::vector<unsigned char> d(size_t(maxdescs) * 2048);
    if (!src->read(uint64_t(first) * 2048, d.data(), uint32_t(d.size())))
        throw readfail(first);
    const unsigned char* p = d.data();
    const uint32_t vs = rd32le(p + pd::vd_volspace), root = rd32le(p + pd::vd_rootlb);
    if (p[pd::vd_type] != 1 || !iscd001(p + pd::vd_id) || p[pd::vd_version] != 1 ||
        rd16le(p + pd::vd_lbsize) != 2048 || vs == 0 || vs > geo->volspace - offset ||
        root >= vs)
        return false;
    for (uint32_t k = 1; k < maxdescs; ++k) {
        const unsigned char* q = &d[size_t(k) * 2048];
        if (!iscd001(q + pd::vd_id))
            return false;
        if (q[pd::vd_type] == 255) {
            copies.assign(d.begin(), d.begin() + std::ptrdiff_t(k) * 2048);
            end = offset + vs;
            return true;
        }
        if (q[pd::vd_type] != 2)
            return false;
    }
    return false;
}

bool partset::matchtree(datasrc* src, matching& m, const unsigned char* root, uint32_t mainl,
                        uint32_t mainm, uint32_t bytes, uint32_t k) const
{
    const unsigned char* p = &copies[size_t(k) * 2048];
    const uint32_t V = geo->volspace, L = geo->lbsize, n = blocksfor(bytes, L);
    const uint32_t pl = rd32le(p + pd::vd_lpath) + offset, pm = rd32be(p + pd::vd_mpath) + offset;
    if (bytes == 0 || rd32le(p + pd::vd_ptsize) != bytes || pl < offset || pm < offset ||
        pl > V - n || pm > V - n || mainl > V - n || mainm > V - n)
        return false;
    // The tables, a type L and a type M pair each, as the source has them.
    std::vector<unsigned char> t(4 * size_t(n) * L);
    unsigned char* tab[4] = {&t[0], &t[size_t(n) * L], &t[2 * size_t(n) * L], &t[3 * size_t(n) * L]};
    const uint32_t at[4] = {mainl, mainm, pl, pm};
    for (int i = 0; i < 4; ++i)
        if (!src->read(uint64_t(at[i]) * L, tab[i], bytes))
            throw readfail(at[i]);
    // Each record of the image tree's type L table pairs its directory
    // with the copy's record at the same place.
    const size_t before = m.dirs.size();
    for (uint32_t o = 0; o < bytes;) {
        const uint32_t len = ptrec::lenat(tab[0] + o);
        if (len > bytes - o)
            return false;
        m.dirs.push_back(dirpair{ptrec::locationat(true, tab[0] + o),
                                 ptrec::locationat(true, tab[2] + o) + offset, 0});
        o += len;
    }
    std::sort(m.dirs.begin(), m.dirs.end(),
              [](const dirpair& a, const dirpair& b) { return a.main < b.main; });
    for (size_t i = 1; i < m.dirs.size(); ++i)
        if (m.dirs[i].main == m.dirs[i - 1].main)
            return false;
    for (dirpair& d : m.dirs)
        if (d.blocks == 0 && !matchdir(src, m, d))
            return false;
    // The copy's tables are the image tree's with the copy's locations.
    for (int i = 0; i < 2; ++i) {
        for (uint32_t o = 0, len; o < bytes; o += len) {
            len = ptrec::lenat(tab[i] + o);
            if (len > bytes - o)
                return false;
            ptrec::setlocation(i == 0, m.shift(ptrec::locationat(i == 0, tab[i] + o)), tab[i] + o);
        }
        if (memcmp(tab[i], tab[i + 2], bytes) != 0)
            return false;
    }
    // And its descriptor names the copy of the image tree's root.
    const unsigned char* r = p + pd::vd_root;
    return m.dirs.size() > before &&
           rd32le(r + addrshift::dr_extent) == m.shift(rd32le(root + addrshift::dr_extent)) &&
           memcmp(r + addrshift::dr_datalen, root + addrshift::dr_datalen, 8) == 0;
}

uint8_t partset::readskip(datasrc* src, const unsigned char* root) const
{
    const uint32_t L = geo->lbsize, lb = rd32le(root + addrshift::dr_extent);
    std::vector<unsigned char> b(L);
    if (lb >= geo->volspace)
        return 0;
    if (!src->read(uint64_t(lb) * L, b.data(), L))
        throw readfail(lb);
    // SP (SUSP 5.3): "SP", LEN 7, version, check bytes BE EF, LEN_SKP.
    const unsigned char* r = b.data();
    const uint32_t len = r[addrshift::dr_len];
    const uint32_t su = addrshift::dr_id + r[addrshift::dr_lenfi] + (r[addrshift::dr_lenfi] % 2 == 0);
    if (len < addrshift::dr_min || len > L || su + 7 > len)
        return 0;
    const unsigned char* e = r + su;
    return e[0] == 'S' && e[1] == 'P' && e[2] >= 7 && e[4] == 0xBE && e[5] == 0xEF ? e[6] : 0;
}

bool partset::matchdir(datasrc* src, matching& m, dirpair& d) const
{
    const uint32_t V = geo->volspace, L = geo->lbsize;
    if (d.main >= V || d.part >= V)
        return false;
    // The image tree's directory as loaded gives the length: what the
    // source claims is not trusted, and one block at a time is read.
    uint32_t at = 0;
    const lbseq* twin = st->seqat(st->maplb(d.main), &at);
    if (!twin || at != st->maplb(d.main))
        return false;
    const uint32_t n = twin->lbcnt();
    if (n == 0 || n > V - d.main || n > V - d.part)
        return false;
    std::vector<unsigned char> x(L), y(L);
    for (uint32_t k = 0; k < n; ++k) {
        if (!src->read((uint64_t(d.main) + k) * L, x.data(), L) ||
            !src->read((uint64_t(d.part) + k) * L, y.data(), L))
            throw readfail(uint64_t(d.main) + k);
        if (k == 0 && (x[addrshift::dr_len] < addrshift::dr_min ||
                       x[addrshift::dr_lenfi] != 1 || x[addrshift::dr_id] != 0 ||
                       blocksfor(rd32le(&x[addrshift::dr_datalen]), L) != n))
            return false;
        bool ok = true;
        addrshift::eachrecord(x.data(), L, skip, [&](unsigned char*, unsigned char* ce) {
            if (ce && ok)
                ok = m.pairce(ce, &y[size_t(ce - x.data())], L);
        });
        addrshift::eachrecord(x.data(), L, skip, [&m](unsigned char* field, unsigned char*) {
            wr32both(m.shift(rd32le(field)), field);
        });
        if (!ok || x != y)
            return false;
    }
    d.blocks = n;
    return true;
}

bool partset::matchareas(datasrc* src, matching& m) const
{
    const uint32_t V = geo->volspace, L = geo->lbsize;
    std::vector<unsigned char> a(L), b(L);
    // Areas lead to further areas: each compared once, then each block.
    while (!m.todo.empty()) {
        const std::pair<uint32_t, cecopy::area> w = m.todo.back();
        m.todo.pop_back();
        const uint32_t plb = m.ceblocks.at(w.first);
        if (w.first >= V || plb >= V)
            return false;
        if (!src->read(uint64_t(w.first) * L, a.data(), L) ||
            !src->read(uint64_t(plb) * L, b.data(), L))
            throw readfail(w.first);
        bool ok = true;
        unsigned char* x = &a[w.second.offset];
        addrshift::eachsusp(x, w.second.length, [&](unsigned char*, unsigned char* ce) {
            if (ce && ok)
                ok = m.pairce(ce, &b[size_t(ce - a.data())], L);
        });
        if (!ok)
            return false;
    }
    for (const auto& c : m.areas) {
        if (!src->read(uint64_t(c.first) * L, a.data(), L) ||
            !src->read(uint64_t(m.ceblocks.at(c.first)) * L, b.data(), L))
            throw readfail(c.first);
        cecopy::shiftareas(a.data(), c.second,
                           [&m](uint32_t lb) { return m.shift(lb); });
        if (a != b)
            return false;
    }
    return true;
}

bool partset::build(const matching& m, const trees& t)
{
    // Every copy lies in blocks of its own, and every twin is a sequence of
    // the image tree laid at its source block with the copy's length.
    std::vector<std::pair<uint32_t, uint32_t> > runs;
    std::vector<lbseq*> dtwins, ctwins;
    for (const dirpair& d : m.dirs) {
        uint32_t at = 0;
        lbseq* s = st->seqat(st->maplb(d.main), &at);
        if (!s || at != st->maplb(d.main) || s->lbcnt() != d.blocks)
            return false;
        dtwins.push_back(s);
        runs.push_back(std::make_pair(d.part, d.blocks));
    }
    for (const auto& c : m.ceblocks) {
        runs.push_back(std::make_pair(c.second, 1u));
        if (!geo->opts.keeprr)
            continue; // the fields naming the areas are served as zeros
        uint32_t at = 0;
        lbseq* s = st->seqat(st->maplb(c.first), &at);
        if (!s || at != st->maplb(c.first) || s->lbcnt() != 1)
            return false;
        ctwins.push_back(s);
    }
    const uint32_t n = blocksfor(t.vd->pathtsize(), geo->lbsize);
    const unsigned char* p = copies.data();
    runs.push_back(std::make_pair(rd32le(p + pd::vd_lpath) + offset, n));
    runs.push_back(std::make_pair(rd32be(p + pd::vd_mpath) + offset, n));
    if (joliet) {
        const uint32_t jn = blocksfor(t.vd->joliettables().bytes, geo->lbsize);
        runs.push_back(std::make_pair(rd32le(p + 2048 + pd::vd_lpath) + offset, jn));
        runs.push_back(std::make_pair(rd32be(p + 2048 + pd::vd_mpath) + offset, jn));
    }
    std::sort(runs.begin(), runs.end());
    for (size_t i = 0; i < runs.size(); ++i)
        if (!st->isfree(runs[i].first, runs[i].second) ||
            (i != 0 && runs[i - 1].first + runs[i - 1].second > runs[i].first))
            return false;
    // All placed before any follows: a follow sorts the store's overlays
    // when a placement left them out of order, once for all of them then.
    for (size_t i = 0; i < m.dirs.size(); ++i) {
        dircopies.push_back(new dircopy(dtwins[i], geo, skip, shifter));
        st->place(m.dirs[i].part, m.dirs[i].blocks, &dircopies.back());
    }
    for (size_t i = 0; i < m.dirs.size(); ++i) {
        st->follow(dtwins[i], &dircopies[i]);
        index.push_back(std::make_pair(dtwins[i], &dircopies[i]));
    }
    size_t k = 0;
    for (const auto& c : m.ceblocks) {
        if (!geo->opts.keeprr)
            break;
        cecopies.push_back(new cecopy(ctwins[k], m.areas.at(c.first), shifter));
        st->place(c.second, 1, &cecopies.back());
        index.push_back(std::make_pair(ctwins[k++], &cecopies.back()));
    }
    std::sort(index.begin(), index.end());
    t.pt->shadow(rd32le(p + pd::vd_lpath) + offset, rd32be(p + pd::vd_mpath) + offset, shifter);
    if (joliet)
        t.jpt->shadow(rd32le(p + 2048 + pd::vd_lpath) + offset,
                      rd32be(p + 2048 + pd::vd_mpath) + offset, shifter);
    return true;
}

void partset::makedescs(const trees& t, bool kept)
{
    const lbfunc space = spaceof(st, end);
    const uint32_t recorded = rd32le(&copies[0] + pd::vd_volspace);
    for (size_t k = 0; k < copies.size() / 2048; ++k) {
        const unsigned char* d = &copies[k * 2048];
        if (kept && k == 0)
            descs.push_back(new partdesc(d, 2048, st, space, t.rootlen, t.ptsize,
                                         t.vd->dateof(), offset, &live, nullptr));
        else if (kept && k == 1 && joliet)
            descs.push_back(new partdesc(d, 2048, st, jolietdesc::ownspace(d, space, recorded),
                                         t.jrootlen, t.jptsize, t.vd->dateof(), offset, &live,
                                         t.vd->jolietkept()));
        else
            descs.push_back(new standin(d, 2048));
    }
}

uint32_t partset::shift(uint32_t lb) const
{
    uint32_t at = 0;
    const lbseq* s = st->seqat(lb, &at);
    if (s) {
        const auto it = std::lower_bound(
            index.begin(), index.end(), std::make_pair(s, static_cast<const lbseq*>(nullptr)));
        if (it != index.end() && it->first == s)
            return st->lbof(it->second) + (lb - at) - offset;
    }
    return lb >= offset ? lb - offset : lb;
}

void partset::made(lbseq* dir)
{
    if (!live)
        return;
    // Room first, so that nothing fails once the copy is laid.
    if (index.size() == index.capacity())
        index.reserve(2 * index.size() + 4);
    if (madecopies.size() == madecopies.capacity())
        madecopies.reserve(2 * madecopies.size() + 4);
    std::unique_ptr<dircopy> c(new dircopy(dir, geo, skip, shifter));
    st->append(c.get());
    try {
        st->follow(dir, c.get());
    } catch (...) {
        st->unappend(c.get());
        throw;
    }
    const std::pair<const lbseq*, const lbseq*> e(dir, c.get());
    index.insert(std::upper_bound(index.begin(), index.end(), e), e);
    madecopies.push_back(c.release());
}

void partset::unmade(lbseq* dir) noexcept
{
    if (!live || madecopies.empty() || madecopies.back().of() != dir)
        return;
    const dircopy* c = &madecopies.back();
    const std::pair<const lbseq*, const lbseq*> e(dir, c);
    const auto it = std::lower_bound(index.begin(), index.end(), e);
    if (it != index.end() && *it == e)
        index.erase(it);
    st->unfollow(dir);
    st->unappend(c);
    madecopies.pop_back();
}

void partset::copyedits(edits& e) const
{
    if (!madecopies.empty())
        throw error_internal(because(ix_internal, "the partition tree's edits copied after an edit"));
    e.live = live;
    e.index = index;
    e.index.reserve(2 * index.size() + 4);
}

void partset::swapedits(edits& e) noexcept
{
    std::swap(live, e.live);
    index.swap(e.index);
    madecopies.swap(e.made);
}

void partset::getlbs(uint32_t lb, uint32_t count, unsigned char* buf)
{
    for (uint32_t k = 0; k < count; ++k)
        descs[lb + k].write(buf + size_t(k) * 2048);
}

} // namespace dravik
