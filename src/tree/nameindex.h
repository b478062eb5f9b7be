// An index of the identifiers of one directory's records under a key made
// of each, so that looking an entry up by name, or asking whether a name
// is taken, costs a logarithm instead of a walk of every record. It holds
// one entry per identifier: the first record of it in identifier order.
#ifndef EDITABLEISO_TREE_NAMEINDEX_H
#define EDITABLEISO_TREE_NAMEINDEX_H

#include <boost/function.hpp>
#include <map>
#include <string>
#include <utility>

namespace dravik {

class dirrec;

template <class It> class nameindex {
public:
    // What the index keeps of a record: the exact text it compares equal
    // to, and the looser key under which it is found.
    typedef boost::function<void(const dirrec&, std::string* exact, std::string* loose)> keyfn;
    struct entry {
        It first;          // the first record of the identifier
        std::string exact; // what key made of it
        std::string loose;
    };
    typedef std::map<std::string, entry, std::less<>> byident;

    explicit nameindex(const keyfn& k) : key(k) {}
    nameindex(const nameindex&) = delete;
    nameindex& operator=(const nameindex&) = delete;

    // Enters first, the first record of its identifier, in place of what
    // the index held for that identifier. Throws bad_alloc, with the
    // identifier then no longer indexed.
    void put(It first)
    {
        const std::string id(first->ident());
        drop(id);
        entry e{first, std::string(), std::string()};
        key(*first, &e.exact, &e.loose);
        const typename byident::iterator at = ids.emplace(id, e).first;
        try {
            byloose.emplace(at->second.loose, at);
        } catch (...) {
            ids.erase(at);
            throw;
        }
    }
    // Forgets identifier id; takes no memory.
    void drop(const std::string& id) noexcept
    {
        const typename byident::iterator at = ids.find(id);
        if (at == ids.end())
            return;
        const auto range = byloose.equal_range(at->second.loose);
        for (auto l = range.first; l != range.second; ++l)
            if (l->second == at) {
                byloose.erase(l);
                break;
            }
        ids.erase(at);
    }
    // Where the entry of identifier id stands for the record from: it
    // stands for to, under the same keys (dropif: it is dropped). Take
    // no memory.
    template <class Id> void moveto(const Id& id, It from, It to) noexcept
    {
        const auto at = ids.find(id);
        if (at != ids.end() && at->second.first == from)
            at->second.first = to;
    }
    template <class Id> void dropif(const Id& id, It from) noexcept
    {
        const auto at = ids.find(id);
        if (at != ids.end() && at->second.first == from)
            drop(at->first);
    }
    // The entry of identifier id, or null.
    const entry* of(const std::string& id) const
    {
        const auto at = ids.find(id);
        return at == ids.end() ? nullptr : &at->second;
    }
    // Calls f(entry) for each entry under the loose key l.
    template <class F> void under(const std::string& l, F f) const
    {
        const auto range = byloose.equal_range(l);
        for (auto e = range.first; e != range.second; ++e)
            f(e->second->second);
    }
    bool anyunder(const std::string& l) const { return byloose.count(l) != 0; }

private:
    keyfn key;
    byident ids;
    std::multimap<std::string, typename byident::iterator> byloose;
};

} // namespace dravik

#endif
