// Which Joliet directory holds the entries of which primary one, found
// once at the open.
#include "tree/joliet/joliettree.h"

#include "tree/joliet/names.h"

#include <map>
#include <set>
#include <vector>

namespace dravik {

namespace {

// What pairs a directory without files of its own (one that holds only
// directories, whose names the mastering tool may have mangled): the
// file extents of the whole tree below it. Made once, when first needed.
class holders {
public:
    holders(const dir_impl* primary, const dir_impl* joliet) : p(primary), j(joliet), made(false) {}

    // The child of the Joliet directory t that holds, at any depth, the
    // first file below the primary directory c with a nonempty extent
    // that one Joliet directory alone holds; null when there is none.
    const dir_impl* below(const dir_impl* c, const dir_impl* t)
    {
        make();
        std::vector<const dir_impl*> todo(1, c);
        while (!todo.empty()) {
            const dir_impl* d = todo.back();
            todo.pop_back();
            for (const dirrec& r : d->records())
                if (!r.directory() && r.datalen() != 0) {
                    const auto h = at.find(r.srcextent());
                    if (h != at.end() && h->second)
                        return childof(t, h->second);
                }
            for (const dir_impl& s : d->below())
                if (s.records().empty() || !moved.count(s.records().begin()->srcextent()))
                    todo.push_back(&s);
        }
        return nullptr;
    }

private:
    // The child of t that is a or holds it, or null.
    static const dir_impl* childof(const dir_impl* t, const dir_impl* a)
    {
        while (a && a->parent() != t)
            a = a->parent();
        return a;
    }
    void make()
    {
        if (made)
            return;
        made = true;
        eachrecord(j, [this](const dir_impl* d, const dirrec& r) {
            if (!r.directory() && r.datalen() != 0) {
                const auto in = at.emplace(r.srcextent(), d);
                if (!in.second && in.first->second != d)
                    in.first->second = nullptr; // several hold it
            }
        });
        // Directories relocated under rr_moved (Rock Ridge) are paired
        // where their placeholders stand, never as part of rr_moved.
        eachrecord(p, [this](const dir_impl*, const dirrec& r) {
            if (r.relocated() != 0)
                moved.insert(r.relocated());
        });
    }
    // Calls f(directory, record) for each record of top and of every
    // directory below it, depth first with a stack of its own.
    template <class F> static void eachrecord(const dir_impl* top, F f)
    {
        std::vector<const dir_impl*> todo(1, top);
        while (!todo.empty()) {
            const dir_impl* d = todo.back();
            todo.pop_back();
            for (const dirrec& r : d->records())
                f(d, r);
            for (const dir_impl& s : d->below())
                todo.push_back(&s);
        }
    }

    const dir_impl* p;
    const dir_impl* j;
    bool made;
    std::map<uint32_t, const dir_impl*> at; // file extent: its Joliet directory, or null
    std::set<uint32_t> moved;              // source extents of relocated directories
};

} // namespace

void joliettree::pair(dir_impl* primary)
{
    dir_impl* const j = &top;
    primary->setcounterpart(slot, j);
    holders deep(primary, j);
    std::vector<dir_impl*> todo(1, primary);
    while (!todo.empty()) {
        dir_impl* d = todo.back();
        todo.pop_back();
        const dir_impl* t = twinof(d);
        for (const dirrec& r : t->records())
            if (r.ident().size() > 2 * joliet::maxlen)
                namelen = joliet::longlen;
        // The Joliet subdirectory holding each file extent.
        std::map<uint32_t, dir_impl*> byextent;
        for (const dir_impl& c : t->below())
            for (const dirrec& r : c.records())
                if (!r.directory() && r.datalen() != 0 && r.srcextent() != 0)
                    byextent.emplace(r.srcextent(), const_cast<dir_impl*>(&c));
        // The subdirectories, and those relocated elsewhere (under
        // rr_moved) whose Rock Ridge placeholder stands here: the Joliet
        // tree holds them at their real place.
        std::vector<dir_impl*> kids;
        for (const dir_impl& c : d->below())
            kids.push_back(const_cast<dir_impl*>(&c));
        for (const dirrec& r : d->records())
            if (r.relocated() != 0)
                if (dir_impl* moved = primary->dirat(r.relocated()))
                    kids.push_back(moved);
        std::set<const dir_impl*> taken;
        std::map<std::string, dir_impl*> byname; // made when first needed
        for (dir_impl* c : kids) {
            if (twinof(c))
                continue;
            dir_impl* m = nullptr;
            for (const dirrec& r : c->records()) {
                std::map<uint32_t, dir_impl*>::const_iterator it;
                if (!r.directory() && r.datalen() != 0 &&
                    (it = byextent.find(r.srcextent())) != byextent.end()) {
                    m = it->second;
                    break;
                }
            }
            if (!m && !c->records().empty())
                m = const_cast<dir_impl*>(deep.below(c, t));
            if (!m) {
                // By name, where one Joliet subdirectory alone has it.
                if (byname.empty())
                    for (const dir_impl& jc : t->below()) {
                        const std::string f = joliet::foldedjoliet(jc.ident());
                        if (!byname.emplace(f, const_cast<dir_impl*>(&jc)).second)
                            byname[f] = nullptr; // not alone
                    }
                const std::map<std::string, dir_impl*>::const_iterator it =
                    byname.find(joliet::foldedplain(c->ident()));
                if (it != byname.end())
                    m = it->second;
            }
            if (m && taken.insert(m).second) {
                c->setcounterpart(slot, m);
                todo.push_back(c);
            }
        }
    }
}

} // namespace dravik
