#include "rr/rrtree.h"

#include "editableiso.h"
#include "iso/dirrec.h"
#include "runtime/errors.h"
#include "store/store.h"

namespace dravik {
namespace rr {

namespace {

// Longest name kept from NM entries; the rest of a longer one is dropped.
const size_t maxname = 4096;

} // namespace

// One System Use field being read, with the areas it continues in.
struct rrtree::walk {
    std::shared_ptr<sufield> su;
    bool rootself;
    const uint32_t* added;
    attrs* found;
    bool namedone;
    ce_entry next;
    bool hasnext;
};

rrtree::rrtree(datasrc* s, store* t, const geometry* g, bool k, uint32_t total)
    : src(s), st(t), geo(g), keep(k), budget(total)
{
}

std::shared_ptr<sufield> rrtree::load(const unsigned char* raw, bool rootself,
                                      const uint32_t* added, attrs* found)
{
    if (!keep)
        return nullptr;
    const uint32_t off = dirrec::suoffset(raw), n = raw[0] - off;
    walk w{std::make_shared<sufield>(std::string(reinterpret_cast<const char*>(raw + off), n)),
           rootself, added, found, false, ce_entry(), false};
    sp_entry spe;
    if (rootself && n >= sp_entry::size && sp_entry::parse(raw + off, n, &spe)) {
        sp = true;
        skp = spe.skip;
    }
    const uint32_t start = rootself ? 0 : skp;
    if (!sp || start >= n)
        return w.su;
    area(w, raw + off + start, n - start, start, nullptr);
    if (rootself && w.hasnext)
        rootce = w.next;
    follow(w);
    return w.su;
}

void rrtree::area(walk& w, const unsigned char* a, uint32_t n, uint32_t at, ceblock* blk)
{
    walker it(a, n);
    rr::entry e;
    while (it.next(&e))
        entry(w, a + e.at, e.len, at + e.at, blk);
}

void rrtree::entry(walk& w, const unsigned char* e, uint32_t len, uint32_t at, ceblock* blk)
{
    ce_entry ce;
    link_entry ln;
    px_entry px;
    nm_entry nm;
    tf_entry tf;
    er_entry er;
    rr_entry r;
    const uint32_t L = geo->lbsize, V = geo->volspace;
    if (ce_entry::parse(e, len, &ce)) {
        // A continuation area inside one block of the volume; any other is
        // left as recorded and not followed.
        if (ce.followable(L, V)) {
            w.next = ce;
            w.hasnext = true;
            addlive(w, at + ce_entry::at_location, st->srcfunc(ce.location), blk);
        }
    } else if (link_entry::parse(e, len, &ln)) {
        if (ln.location < V)
            addlive(w, at + link_entry::at_location, st->srcfunc(ln.location), blk);
        if (ln.kind == 'C' && ln.location < V)
            w.su->child = ln.location;
    } else if (px_entry::parse(e, len, &px)) {
        if (!w.found->haspx) {
            w.found->px = px;
            w.found->haspx = true;
        }
        if (w.added)
            addlive(w, at + px_entry::at_links, linkcount(px.links, w.added), blk);
        if (px.haserial && px.serial >= serial && px.serial != 0xFFFFFFFFu)
            serial = px.serial + 1;
        if (w.rootself) {
            rrip = true;
            longpx = px.haserial;
        }
    } else if (nm_entry::parse(e, len, &nm)) {
        if (!w.namedone && (nm.flags & (nm_entry::flag_current | nm_entry::flag_parent)) == 0) {
            std::string& name = w.su->name;
            // A name that is one entry's content in the field itself can
            // be served from the record's bytes (see dirrec::referable).
            w.su->nameat = !w.su->named && !blk && nm.content.size() <= maxname ? at + 5 : 0;
            name.append(nm.content, 0, maxname - std::min(maxname, name.size()));
            w.su->named = true;
            w.namedone = (nm.flags & nm_entry::flag_continue) == 0;
        }
    } else if (tf_entry::parse(e, len, &tf)) {
        if (!w.found->hastime) {
            w.found->t = tf.t;
            w.found->hastime = tf.t.b[1] != 0; // a short-form stamp was recorded
        }
    } else if (w.rootself && er_entry::parse(e, len, &er)) {
        rrip = rrip || isrripid(er.id);
    } else if (w.rootself && rr_entry::parse(e, len, &r)) {
        rrip = rrentry = true;
    }
}

namespace {

// Gives every TF entry of the n entry bytes at a the stamps t and v stand
// for (tf_entry::redate); true when there was one.
bool redateall(byte* a, uint32_t n, const dirtime& t, const voltime& v)
{
    bool found = false;
    walker it(a, n);
    tf_entry tf;
    for (rr::entry e; it.next(&e);) {
        if (!tf_entry::parse(a + e.at, e.len, &tf))
            continue;
        tf_entry::redate(a + e.at, e.len, t, v);
        found = true;
    }
    return found;
}

} // namespace

std::shared_ptr<const sufield> rrtree::redated(const sufield& su, const char* date) const
{
    const dirtime t = parse_dirtime(date);
    const voltime v = parse_voltime(date);
    std::shared_ptr<sufield> out;
    if (!rockridge())
        return out;
    const uint32_t start = std::min<uint32_t>(skp, su.size());
    std::string b = su.bytes;
    if (!redateall(reinterpret_cast<byte*>(&b[0]) + start, su.size() - start, t, v))
        return out;
    out = std::make_shared<sufield>(su);
    out->bytes.swap(b);
    return out;
}

bool rrtree::fieldce(const sufield& su, ce_entry* ce, uint32_t* at) const
{
    const uint32_t start = std::min<uint32_t>(skp, su.size());
    const byte* a = reinterpret_cast<const byte*>(su.bytes.data()) + start;
    walker it(a, su.size() - start);
    for (rr::entry e; it.next(&e);)
        if (ce_entry::parse(a + e.at, e.len, ce)) {
            *at = start + e.at;
            return true;
        }
    return false;
}

bool rrtree::readarea(const ce_entry& ce, bool keepce, contbytes* out, ce_entry* next)
{
    const uint32_t L = geo->lbsize, V = geo->volspace;
    const byte* b = readblock(ce.location) + ce.offset;
    walker it(b, ce.length);
    ce_entry c;
    link_entry ln;
    tf_entry tf;
    bool hastf = false;
    *next = ce_entry();
    for (rr::entry e; it.next(&e);) {
        const byte* x = b + e.at;
        const uint32_t here = uint32_t(out->bytes.size());
        if (ce_entry::parse(x, e.len, &c) && c.followable(L, V)) {
            *next = c;
            if (!keepce)
                continue;
            out->live.push_back(livefield{here + ce_entry::at_location, st->srcfunc(c.location)});
        } else if (link_entry::parse(x, e.len, &ln) && ln.location < V) {
            out->live.push_back(livefield{here + link_entry::at_location, st->srcfunc(ln.location)});
        } else {
            hastf = hastf || tf_entry::parse(x, e.len, &tf);
        }
        out->bytes.append(reinterpret_cast<const char*>(x), e.len);
    }
    return hastf;
}

bool rrtree::redatedarea(const ce_entry& ce, const char* date, contbytes* out)
{
    const uint32_t L = geo->lbsize, V = geo->volspace;
    if (!rockridge() || !ce.followable(L, V))
        return false;
    // The last area of the chain from ce that holds a TF.
    contbytes first, scratch;
    ce_entry next, c;
    unsigned last = readarea(ce, true, &first, &next) ? 0 : maxareas;
    for (unsigned k = 1; k < maxareas && next.location != 0; ++k) {
        c = next;
        scratch.bytes.clear();
        scratch.live.clear();
        if (readarea(c, true, &scratch, &next))
            last = k;
    }
    if (last == maxareas)
        return false;
    if (last == 0) {
        std::string raw;
        recorded(ce, &raw, &first);
        return redatedcopy(raw, first.live, date, out);
    }
    // A TF further on: the areas up to its own joined into one, each CE
    // that leads on left out but the last area's, so that the copy names
    // no area where a stale stamp remains.
    contbytes joined;
    c = ce;
    for (unsigned k = 0; k <= last; ++k) {
        readarea(c, k == last, &joined, &next);
        c = next;
    }
    unsupfmt_if(joined.bytes.size() > L, ix_susp,
                "the Rock Ridge times of a file lie in continuation areas longer than a block "
                "joined");
    return redatedcopy(joined.bytes, joined.live, date, out);
}

bool rrtree::redatedcopy(const std::string& bytes, const std::vector<livefield>& live,
                         const char* date, contbytes* out) const
{
    const dirtime t = parse_dirtime(date);
    const voltime v = parse_voltime(date);
    std::string b = bytes;
    if (!rockridge() || b.empty() ||
        !redateall(reinterpret_cast<byte*>(&b[0]), uint32_t(b.size()), t, v))
        return false;
    out->bytes.swap(b);
    out->live = live;
    return true;
}

void rrtree::recorded(const ce_entry& ce, std::string* raw, contbytes* found)
{
    found->bytes.clear();
    found->live.clear();
    ce_entry next;
    readarea(ce, true, found, &next);
    raw->assign(reinterpret_cast<const char*>(readblock(ce.location) + ce.offset), ce.length);
}

void rrtree::dirended(uint32_t end)
{
    if (rootce.location != 0 && end <= rootce.location && end > rootreach)
        rootreach = end;
    stray = -1;
}

bool rrtree::rootstray() const
{
    if (stray < 0)
        stray = findstray();
    return stray != 0;
}

bool rrtree::findstray() const
{
    const uint32_t B = rootce.location;
    if (!keep || !rockridge() || B == 0)
        return false;
    if (rootreach == 0 || B - rootreach > blocks.size())
        return true;
    for (uint32_t lb = rootreach; lb < B; ++lb)
        if (blocks.count(lb) == 0)
            return true;
    return false;
}

void rrtree::rootarea(contbytes* out)
{
    contbytes found;
    std::string raw;
    recorded(rootce, &raw, &found);
    out->bytes.swap(raw);
    out->live.swap(found.live);
}

void rrtree::addlive(walk& w, uint32_t at, const lbfunc& f, ceblock* blk)
{
    const livefield l = {at, f};
    if (blk)
        blk->addlive(l);
    else
        w.su->live.push_back(l);
}

void rrtree::follow(walk& w)
{
    for (unsigned k = 0; k < maxareas && w.hasnext && budget != 0; ++k) {
        --budget;
        const ce_entry ce = w.next;
        w.hasnext = false;
        ceblock* blk = blockat(ce.location);
        const unsigned char* b = readblock(ce.location);
        area(w, b + ce.offset, ce.length, ce.offset, blk);
    }
}

ceblock* rrtree::blockat(uint32_t lb)
{
    std::map<uint32_t, std::unique_ptr<ceblock>>::iterator it = blocks.find(lb);
    if (it != blocks.end())
        return it->second.get();
    it = blocks.emplace(lb, std::unique_ptr<ceblock>(new ceblock(src, geo, lb))).first;
    try {
        st->place(lb, 1, it->second.get());
    } catch (...) {
        blocks.erase(it);
        throw;
    }
    return it->second.get();
}

const unsigned char* rrtree::readblock(uint32_t lb)
{
    const uint32_t L = geo->lbsize;
    if (cached != lb) {
        cache.resize(L);
        cached = 0xFFFFFFFFu;
        if (!src->read(uint64_t(lb) * L, cache.data(), L))
            throw readfail(lb);
        cached = lb;
    }
    return cache.data();
}

} // namespace rr
} // namespace dravik
