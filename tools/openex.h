// How a host opens an image in the extended mode where the library has it
// and falls back where it does not: the flag is asked for first, and a
// library that does not know it refuses the value.
#ifndef EDITABLEISO_TOOLS_OPENEX_H
#define EDITABLEISO_TOOLS_OPENEX_H

#include "editableiso.h"

#include <string>

namespace dravik {

typedef editableimg* (EDITABLEISO_CALL* createfn)(datasrc* src, uint32_t blocksize);

// The image over src at sector size S (2048 or a larger power of two),
// made by create. *ex is set to the extended object when the library took
// the flag, else to null, and the plain object is then the image opened
// without it. Null when neither open succeeds.
inline editableimg* openex(createfn create, datasrc* src, uint32_t S, editableimgex** ex)
{
    editableimg* img = create(src, S | EDITABLEISO_EXTENDED);
    *ex = img ? static_cast<editableimgex*>(img) : nullptr;
    return img ? img : create(src, S);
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
