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
// Wiring it into the image (a later change; nothing of the image uses this
// layer yet, and the image still refuses every bridge):
//
// Blocks. The volume's structures are one kind of sequence for the store:
// each run of owned blocks (writer::owned, in the volume's own block
// numbers, which are the source's) becomes an overlay over the same source
// blocks, generating its blocks through writer::getblock; the recognition
// sequence, both descriptor sequences, the integrity sequence and the
// anchors at 256 keep their places (no ISO structure moves them: all lie
// before the first directory). Inside the partition, block numbers in the
// model are partition-relative, so the layer needs the store to keep the
// partition's blocks in one piece: the image lays the ISO tree's growth and
// every added block at the end (as it does today), and places new UDF
// blocks (file entries, grown directories) through a blockalloc whose
// take() appends a sequence to the store and returns its first block and
// whose give() drops it (or ignores a source block). Since ISO directories
// and path tables of a bridge lie inside the UDF partition, a grown ISO
// directory must not move the blocks after it while the UDF tree is kept:
// the image makes such growth relocate (append) instead, or refuses it.
// Added file data is placed once by the store (its file_impl sequence) and
// named by both trees: the image passes that sequence's blocks to addfile
// as runs (splitdata for files of 1 GiB and more). The anchor at the end
// follows volume::lbcnt(): the store's block count and the volume's must
// agree, so the image takes the larger of the two and keeps the last block
// for the anchor (an overlay that moves to the end on each growth).
//
// Trees. "An edit is made in every tree that names the entry, or refused
// whole" becomes: each tree kind (primary, Joliet, UDF, partition copies)
// behind one small interface of check(edit) and apply(edit), where check
// makes every test and takes every block and apply cannot fail. The image
// runs check on every tree that holds the entry's directory, gives back
// what the checked ones took when one refuses, and applies them all
// otherwise. This layer has that shape already: each editor operation
// checks and takes first and commits with nothing that allocates or fails;
// to plug in, its operations split at their "nothing below fails" line
// into check and apply halves. The UDF tree is then named by path (editor::
// find from the root), a name the UDF tree lacks is an edit of the other
// trees only (a Windows-like layout: README-only ISO tree, everything in
// UDF), and the El Torito catalog's Load RBA keeps following the boot
// image's blocks, which the UDF tree names but never moves.
#ifndef EDITABLEISO_UDF_UDF_H
#define EDITABLEISO_UDF_UDF_H

#include "udf/blockalloc.h"
#include "udf/edit.h"
#include "udf/loader.h"
#include "udf/model.h"
#include "udf/writer.h"

#endif
