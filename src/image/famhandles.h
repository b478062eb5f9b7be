// What an image of a family (image/family.h) hands to the host in place of
// the shared tree's own objects: each names its image, which it makes the
// one being served, and prepares for the edit, before the call goes on to
// the tree.
#ifndef EDITABLEISO_IMAGE_FAMHANDLES_H
#define EDITABLEISO_IMAGE_FAMHANDLES_H

#include "editableiso.h"

#include <stdint.h>

namespace dravik {

class dir_impl;
class famimg;

class famdir final : public editableimgix::ixdir {
public:
    // A directory of img, named by bind before use.
    explicit famdir(famimg* i) : img(i), d(nullptr) {}
    famdir(const famdir&) = delete;
    famdir& operator=(const famdir&) = delete;
    void bind(dir_impl* x) { d = x; }

    editableimg::file* addfile(const char* id, const char* date, datasrc* src) noexcept override;
    editableimg::dir* adddir(const char* id, const char* date) noexcept override;
    editableimgex::exdir* lookupdir(const char* name) noexcept override;
    editableimgex::exfile* lookupfile(const char* name) noexcept override;
    editableimgex::exfile* addfilename(const char* name, const char* date, datasrc* src,
                                       const exattrs* attrs) noexcept override;
    editableimgex::exdir* adddirname(const char* name, const char* date,
                                     const exattrs* attrs) noexcept override;
    editableimgex::exfile* replacefile(const char* name, const char* date,
                                       datasrc* src) noexcept override;
    int32_t removefile(const char* name) noexcept override;
    uint32_t count() noexcept override;
    int32_t entry(uint32_t i, ixentry* out) noexcept override;
    editableimgix::ixdir* entrydir(uint32_t i) noexcept override;
    int32_t addsymlinkname(const char* name, const char* date, const char* target,
                           const exattrs* attrs) noexcept override;
    // The tree's directory this handle names, made current for a lookup;
    // null when memory fails.
    dir_impl* current() noexcept;

private:
    famimg* img;
    dir_impl* d;
};

class famfile final : public editableimgex::exfile {
public:
    explicit famfile(famimg* i) : img(i), f(nullptr), ex(nullptr) {}
    famfile(const famfile&) = delete;
    famfile& operator=(const famfile&) = delete;
    // Names the tree's file f, an exfile ex too unless null.
    void bind(editableimg::file* x, editableimgex::exfile* e)
    {
        f = x;
        ex = e;
    }

    uint32_t firstlb() noexcept override;
    // 0 for a file added by identifier, which the host sees as a plain
    // editableimg::file.
    uint64_t length() noexcept override;

private:
    famimg* img;
    editableimg::file* f;
    editableimgex::exfile* ex;
};

} // namespace dravik

#endif
