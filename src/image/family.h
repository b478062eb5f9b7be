// Several images over one loaded tree. The family loads the source once
// and keeps that image unedited; each image of the family (famimg) keeps
// only its own edits, a copy of each part it changed, and exchanges them
// into the tree while it is the one being served. Images are equals: the
// family goes with the last one released.
#ifndef EDITABLEISO_IMAGE_FAMILY_H
#define EDITABLEISO_IMAGE_FAMILY_H

#include "image/editableimg_impl.h"

#include <memory>
#include <stddef.h>
#include <stdint.h>

namespace dravik {

class famimg;

class family {
public:
    // Loads src with sector size S in the mode o. Throws what
    // editableimg_impl throws.
    family(datasrc* src, uint16_t S, const options& o);
    // Its images point to it: never copied.
    family(const family&) = delete;
    family& operator=(const family&) = delete;

    // The loaded tree, holding the edits of active (none when null).
    editableimg_impl& tree() { return *img; }
    // The edits of the tree as loaded, which a new image begins with.
    const editableimg_impl::edits& loaded() const { return initial; }
    // One image more holds the family; one less, and the last one deletes it.
    void hold() noexcept { ++holders; }
    void drop() noexcept;

    // The image whose edits are in the tree now, or null.
    famimg* active;
    // Whether every identifier of the tree as loaded fits interchange
    // level 1, as the first addition by name of an unedited image found
    // (-1 until then): the next ones take it instead of walking the tree.
    int loadedlevel;

private:
    ~family() = default;

    std::unique_ptr<editableimg_impl> img;
    editableimg_impl::edits initial;
    size_t holders;
};

} // namespace dravik

#endif
