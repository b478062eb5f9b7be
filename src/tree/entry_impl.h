// A file entry of a directory as the host holds it in the extended
// interface: found or added by name, it follows its records through
// replacements and reads as empty once removed.
#ifndef EDITABLEISO_TREE_ENTRY_IMPL_H
#define EDITABLEISO_TREE_ENTRY_IMPL_H

#include "editableiso.h"

#include <stdint.h>
#include <string>

namespace dravik {

class dir_impl;

class entry_impl final : public editableimgex::exfile {
public:
    // The entry of identifier id in d.
    entry_impl(const dir_impl* d, const std::string& id) : dir(d), ident(id), gone(false) {}
    entry_impl(const entry_impl&) = delete;
    entry_impl& operator=(const entry_impl&) = delete;

    // The first block of the first record's extent; 0 once removed.
    uint32_t firstlb() noexcept override;
    // The sum of the records' data lengths; 0 once removed.
    uint64_t length() noexcept override;

    const std::string& id() const { return ident; }
    bool removed() const { return gone; }
    void remove() { gone = true; }

private:
    const dir_impl* dir;
    std::string ident;
    bool gone;
};

} // namespace dravik

#endif
