// The reader of files the tools hand to the library (tools/upstream):
// read with pread, so that one reader can serve several images (and
// several threads) at once. A source image, a file or a URL, is opened
// with upstream::open_source. Bytes held in memory (generated
// configurations) are dravik::memsrc.
#ifndef EDITISO_SOURCE_H
#define EDITISO_SOURCE_H

#include "filesource.h"

namespace editiso {

using source = upstream::filesource;

} // namespace editiso

#endif
