// The tree beside the ISO 9660 one (tree/sidetree.h): each edit by name is
// staged there first and committed once the ISO 9660 half is made.
#include "tree/dir_impl.h"

#include "store/store.h"
#include "tree/sidetree.h"

namespace dravik {

std::vector<std::string> dir_impl::sidepath() const
{
    std::vector<std::string> up;
    for (const dir_impl* d = this; d->parentdir; d = d->parentdir) {
        const dir_impl& p = *d->parentdir;
        std::string name = d->myid;
        for (const dirrec& r : p.recs)
            if (r.ident() == d->myid && r.directory()) {
                name = p.nameof(r);
                break;
            }
        up.push_back(name);
    }
    return std::vector<std::string>(up.rbegin(), up.rend());
}

sidetree* dir_impl::sidestage(int o, const std::string& name, const char* date, datasrc* src) const
{
    sidetree* s = root()->side;
    if (!s)
        return nullptr;
    uint64_t size = 0;
    if (src) {
        const int64_t n = src->size();
        if (n < 0 || n == INT64_MAX)
            return nullptr; // the ISO 9660 half refuses the reader
        size = uint64_t(n);
    }
    s->stage(sidetree::op(o), sidepath(), name, date, size);
    return s;
}

void dir_impl::sidecommit(sidetree* s, editableimgex::exfile* f) const noexcept
{
    if (!s)
        return;
    const lbseq* data = nullptr;
    if (f && f->length() != 0) {
        uint32_t first;
        data = st->seqat(f->firstlb(), &first);
    }
    s->commit(data);
}

void dir_impl::sidecommit(sidetree* s, const void*) const noexcept
{
    if (s)
        s->commit(nullptr);
}

void dir_impl::needplain() const
{
    if (const sidetree* s = root()->side)
        s->refuseplain();
}

} // namespace dravik
