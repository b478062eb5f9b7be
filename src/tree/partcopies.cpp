/*
 * Has the set copy each directory made in the tree it mirrors; all the work is done in apply, so
 * commit is empty.
 */
#include "tree/partcopies.h"

#include "tree/dir_impl.h"
#include "volume/partset.h"

namespace dravik {

// The copy of one directory made, appended after it.
class partcopies::copystep final : public mirrorstep {
public:
    explicit copystep(partset* ps) : set(ps), dir(nullptr) {}

    void apply(const mirroredit& e) override
    {
        set->made(e.made->served());
        // Kept because undo is given no edit and must name the same sequence.
        dir = e.made->served();
    }
    void undo() noexcept override { set->unmade(dir); }
    void commit() noexcept override {}

private:
    partset* set;
    lbseq* dir;
};

std::unique_ptr<mirrorstep> partcopies::check(const mirroredit& e)
{
    if (e.what != mirroredit::adddir)
        return nullptr;
    return std::unique_ptr<mirrorstep>(new copystep(set));
}

} // namespace dravik
