// The indexes of one directory's records by name (see dir_impl::idx):
// each made when first asked for, under the key its caller gives.
#ifndef EDITABLEISO_TREE_LOOKUPS_H
#define EDITABLEISO_TREE_LOOKUPS_H

#include "tree/dir_impl.h"
#include "tree/nameindex.h"

#include <map>
#include <memory>
#include <string>

namespace dravik {

struct dir_impl::lookups {
    typedef nameindex<dirrecs::iterator> one;
    typedef std::unique_ptr<one> lookups::*part;
    std::unique_ptr<one> names;  // the names people see (findname)
    std::unique_ptr<one> plains; // primary identifiers without version (freshid)
    std::unique_ptr<one> forms;  // under a mirrored tree's own key (formindex)
    // Of a form that collides (its key under forms): the lowest suffix
    // that may still be free, every lower one being held (suffixfrom).
    // Cleared when a record is taken out.
    std::map<std::string, unsigned> suffixes;
    static const part all[3];
};

} // namespace dravik

#endif
