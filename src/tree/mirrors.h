// The trees that mirror one tree's edits (tree/mirror.h), in the order
// they are told of each, and one edit run across them: every tree checked
// before any changes, every step applied or none, then all committed.
#ifndef EDITABLEISO_TREE_MIRRORS_H
#define EDITABLEISO_TREE_MIRRORS_H

#include "tree/mirror.h"

#include <memory>
#include <vector>

namespace dravik {

class mirrors {
public:
    mirrors() {}
    mirrors(const mirrors&) = delete;
    mirrors& operator=(const mirrors&) = delete;

    // Lists t, told of each edit after those listed before it. At the
    // open, before any edit. Throws bad_alloc.
    void add(mirrortree* t) { trees.push_back(t); }
    bool empty() const { return trees.empty(); }
    // Each tree's keepfor, in list order. Throws what k throws.
    void keepfor(const dir_impl* d, bool dirs, mirrorkeeper& k) const
    {
        for (const mirrortree* t : trees)
            t->keepfor(d, dirs, k);
    }

    // One edit across the trees of a list (null: none), from its checks
    // to its commit. An edit applied and then neither undone nor
    // committed is undone when it goes.
    class edit {
    public:
        edit(const mirrors* l, mirroredit e);
        edit(const edit&) = delete;
        edit& operator=(const edit&) = delete;
        ~edit() { undo(); }

        // Each tree's check, in list order. Throws what the first to
        // refuse throws, with nothing changed.
        void check();
        // Each step's apply, in list order. Throws what one throws, with
        // those applied before it undone.
        void apply();
        // Takes back every step applied, in reverse order. Takes no memory.
        void undo() noexcept;
        // Makes every step final, in list order. Takes no memory.
        void commit() noexcept;

        // The edit as told: the primary sets contents or made before apply.
        mirroredit what;

    private:
        const mirrors* list;
        std::vector<std::unique_ptr<mirrorstep>> steps;
        size_t applied;
    };

private:
    std::vector<mirrortree*> trees;
};

} // namespace dravik

#endif
