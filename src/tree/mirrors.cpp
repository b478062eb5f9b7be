#include "tree/mirrors.h"

#include <utility>

namespace dravik {

mirrors::edit::edit(const mirrors* l, mirroredit e) : what(std::move(e)), list(l), applied(0) {}

void mirrors::edit::check()
{
    if (!list)
        return;
    for (mirrortree* t : list->trees)
        if (std::unique_ptr<mirrorstep> s = t->check(what)) {
            if (steps.empty())
                steps.reserve(list->trees.size());
            steps.push_back(std::move(s));
        }
}

void mirrors::edit::apply()
{
    try {
        for (; applied < steps.size(); ++applied)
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
    for (std::unique_ptr<mirrorstep>& s : steps)
        s->commit();
    applied = 0;
}

} // namespace dravik
