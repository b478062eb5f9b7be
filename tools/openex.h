// How a host opens an image in the extended mode, or with images that
// share one loaded tree, where the library has them and falls back where
// it does not: the flag is asked for first, and a library that does not
// know it refuses the value.
#ifndef EDITABLEISO_TOOLS_OPENEX_H
#define EDITABLEISO_TOOLS_OPENEX_H

#include "editableiso.h"

#include <string>

namespace dravik {

typedef editableimg* (EDITABLEISO_CALL* createfn)(datasrc* src, uint32_t blocksize);

// A reader as the inspection mode takes it (a datasrcx) over one that hears
// nothing of refusals: the sentence of a refused open is kept in why, and
// openex sets inspection when it opened the image in that mode.
class refusalsrc final : public datasrcx {
public:
    explicit refusalsrc(datasrc* s) : src(s) {}
    int64_t size() override { return src->size(); }
    bool read(uint64_t offset, void* buf, uint32_t len) override { return src->read(offset, buf, len); }
    void refused(int32_t, const char* text) override { why = text; }

    std::string why;
    editableimgix* inspection = nullptr;

private:
    datasrc* src;
};

// The image over src at sector size S (2048 or a larger power of two),
// made by create. *ex is set to the extended object when the library took
// the flag, else to null, and the plain object is then the image opened
// without it. When src is a refusalsrc, the inspection mode is asked for
// first, and where the library takes it src's inspection is the image
// (which seals, editableimgix::seal). Null when no open succeeds.
inline editableimg* openex(createfn create, datasrc* src, uint32_t S, editableimgex** ex)
{
    if (refusalsrc* x = dynamic_cast<refusalsrc*>(src)) {
        editableimg* img = create(x, S | EDITABLEISO_EXTENDED | EDITABLEISO_INSPECT);
        x->inspection = img ? static_cast<editableimgix*>(img) : nullptr;
        *ex = x->inspection;
        if (img)
            return img;
    }
    editableimg* img = create(src, S | EDITABLEISO_EXTENDED);
    *ex = img ? static_cast<editableimgex*>(img) : nullptr;
    return img ? img : create(src, S);
}

// The image over src at sector size S in the richest mode the library has:
// sharing one loaded tree with the images openfurther() gives (*sh set, and
// *ex to the same object), else the extended mode (*sh null, *ex set),
// else the plain one (both null). A library that does not know a flag
// refuses it, so each is asked for in turn. Null when no open succeeds.
inline editableimg* openshared(createfn create, datasrc* src, uint32_t S, editableimgsh** sh,
                               editableimgex** ex)
{
    editableimg* img = create(src, S | EDITABLEISO_EXTENDED | EDITABLEISO_SHARED);
    *sh = img ? static_cast<editableimgsh*>(img) : nullptr;
    *ex = *sh;
    return img ? img : openex(create, src, S, ex);
}

// The image over src at sector size S in the inspection mode, whose images
// seal so that their reads may run in parallel (editableimgix::seal): *ix
// set, and *sh (with shared, the images sharing one loaded tree) and *ex
// to the same object. Else, on a library without it, as openshared (with
// shared) or openex: *ix null, and every call into the library then one
// thread at a time. Null when no open succeeds.
inline editableimg* opensealable(createfn create, datasrcx* src, uint32_t S, bool shared,
                                 editableimgix** ix, editableimgsh** sh, editableimgex** ex)
{
    const uint32_t sharing = shared ? EDITABLEISO_SHARED : 0;
    editableimg* img = create(src, S | EDITABLEISO_EXTENDED | EDITABLEISO_INSPECT | sharing);
    *ix = img ? static_cast<editableimgix*>(img) : nullptr;
    *sh = shared ? *ix : nullptr;
    *ex = *ix;
    if (img)
        return img;
    return shared ? openshared(create, src, S, sh, ex) : openex(create, src, S, ex);
}

// The directory that holds the last name of path, a '/'-separated path of
// names from d ("isolinux/isolinux.cfg" or "/isolinux/isolinux.cfg"),
// found by lookupdir; *last is set to that name. Null when a directory on
// the way is missing.
inline editableimgex::exdir* walkto(editableimgex::exdir* d, const std::string& path,
                                    std::string* last)
{
    size_t at = !path.empty() && path[0] == '/' ? 1 : 0;
    for (size_t slash; d && (slash = path.find('/', at)) != std::string::npos; at = slash + 1)
        d = d->lookupdir(path.substr(at, slash - at).c_str());
    *last = path.substr(at);
    return d;
}

} // namespace dravik

#endif
