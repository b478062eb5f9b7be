// The UDF file system of an ISO 9660 / UDF bridge (ECMA-167 3rd edition,
// OSTA UDF 1.02 to 2.60 on a single type 1 partition), as a layer of its
// own below the image: it reads the volume into a model (loader.h), makes
// every block the volume's structures own from that model on each read
// (writer.h), and edits the model all or nothing (edit.h), asking a
// blockalloc where new blocks go. It knows nothing of the block store or
// of the ISO 9660 trees; file data stays where its owner placed it.
//
//   volume v;
//   refusal r;
//   if (!loadvolume(src, &v, &r))   // r.why: the reason, r.unsupported:
//       ...                          // a layout not kept, or broken
//   editor e(&v, &alloc);
//   e.addfile(v.root, "autounattend.xml", t, runs, size, &node, &why);
//   writer w(&v);                    // after each edit
//   w.getblock(lb, buf);             // false: not the volume's block
//
// What the loader does not keep is refused with its own sentence: a
// metadata partition (UDF 2.50 and later), virtual (VAT) or sparable
// partitions, any other type 2 map, more than one partition or map, space
// bitmaps or tables (the free count could not stay exact), ICB strategy
// 4096, extended allocation descriptors and descriptors continued in
// another extent, named streams, integrity sequences continued elsewhere,
// logical blocks other than 2048 bytes. Broken structures (tags whose
// checksum, CRC or location fail, lengths past their block or partition,
// loops, identifiers that overrun their directory) are refused likewise.
//
// The image keeps a bridge's volume through tree/udf/udftree.h: the
// volume's blocks are sequences of the store, every address is written
// where a placement (placement.h) says its block lies at that moment, so
// that ISO 9660 structures may grow around the volume, and its new blocks
// are appended through a blockalloc whose numbers lie past the source's.
// Edits by name are made on a copy of the model, which takes the model's
// place once every tree has made its part (tree/mirror.h).
#ifndef EDITABLEISO_UDF_UDF_H
#define EDITABLEISO_UDF_UDF_H

#include "udf/blockalloc.h"
#include "udf/edit.h"
#include "udf/loader.h"
#include "udf/model.h"
#include "udf/writer.h"

#endif
