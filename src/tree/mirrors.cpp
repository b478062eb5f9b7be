/*
 * Runs one edit across a list's trees, with the counter applied telling undo how many steps have
 * changes to take back.
 */
#include "tree/mirrors.h"

#include "runtime/errors.h"

#include <utility>

namespace dravik {

void mirrors::add(mirrortree* t)
{
    if (ntrees == maxtrees)
        throw error_internal(because(ix_internal, "more mirrored trees than a list holds"));
    trees[ntrees++] = t;
}

mirrors::edit::edit(const mirrors* l, mirroredit e)
    : what(std::move(e)), list(l), nsteps(0), applied(0)
{
}

void mirrors::edit::check()
{
    if (!list)
        return;
    for (size_t i = 0; i < list->ntrees; ++i)
        if (std::unique_ptr<mirrorstep> s = list->trees[i]->check(what))
            steps[nsteps++] = std::move(s);
}

void mirrors::edit::apply()
{
    try {
        // A step counts in applied only after its apply has returned: if the third throws, applied
        // is 2, and undo takes back steps 1 and 0.
        for (; applied < nsteps; ++applied)
            steps[applied]->apply(what);
    } catch (...) {
        undo();
        throw;
    }
}

void mirrors::edit::undo() noexcept
{
    while (applied != 0)
        steps[--applied]->undo();
}

void mirrors::edit::commit() noexcept
{
    for (size_t i = 0; i < nsteps; ++i)
        steps[i]->commit();
    // Leaves the destructor's undo nothing to take back.
    applied = 0;
}

} // namespace dravik
