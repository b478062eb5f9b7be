// The trees that mirror one tree's edits (tree/mirror.h), in the order
// they are told of each, and one edit run across them: every tree checked
// before any changes, every step applied or none, then all committed.
#ifndef EDITABLEISO_TREE_MIRRORS_H
#define EDITABLEISO_TREE_MIRRORS_H

#include "tree/mirror.h"

#include <memory>
#include <stddef.h>

namespace dravik {

class mirrors {
public:
    mirrors() {}
    mirrors(const mirrors&) = delete;
    mirrors& operator=(const mirrors&) = delete;

    // The most trees one list holds: an edit keeps its steps in place,
    // so that running it takes no memory of its own.
    static const size_t maxtrees = 4;
    // Lists t, told of each edit after those listed before it. At the
    // open, before any edit. Throws error_internal when the list is full.
    void add(mirrortree* t);
    bool empty() const { return ntrees == 0; }
    // Each tree's keepfor, in list order. Throws what k throws.
    void keepfor(const dir_impl* d, bool dirs, mirrorkeeper& k) const
    {
        for (size_t i = 0; i < ntrees; ++i)
            trees[i]->keepfor(d, dirs, k);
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
        std::unique_ptr<mirrorstep> steps[maxtrees];
        size_t nsteps, applied;
    };

private:
    mirrortree* trees[maxtrees] = {};
    size_t ntrees = 0;
};

} // namespace dravik

#endif
