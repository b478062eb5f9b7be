// The GUID partition table of a hybrid image: the primary header at sector
// 1 and its entry array inside the system area, the backup entries and
// header at the image's end. Served with every entry's first and last
// sector following what moved (an entry that starts at an El Torito image
// whose contents were replaced spans the new contents, in whole sectors),
// the entries of an HFS+ tree (which the library does not maintain; an HFS+
// boot image of the tree is kept) dropped, the backup at the edited image's
// end, and both headers' CRC32s over what they now say.
#ifndef EDITABLEISO_SYSAREA_GPT_H
#define EDITABLEISO_SYSAREA_GPT_H

#include "sysarea/bootimages.h"
#include "sysarea/cover.h"
#include "sysarea/crc32.h"
#include "sysarea/ptable.h"
#include "sysarea/sectormap.h"

#include <stddef.h>
#include <stdint.h>
#include <string>
#include <vector>

namespace dravik {

class datasrc;

class gpt : public ptable {
public:
    enum {
        gh_signature = 0,  // "EFI PART"
        gh_size = 12,      // HeaderSize, LE 32
        gh_crc = 16,       // HeaderCRC32
        gh_my = 24,        // MyLBA, LE 64
        gh_alternate = 32, // AlternateLBA
        gh_firstusable = 40, // FirstUsableLBA
        gh_lastusable = 48,  // LastUsableLBA
        gh_entries = 72,   // PartitionEntryLBA
        gh_count = 80,     // NumberOfPartitionEntries, LE 32
        gh_entrysize = 84, // SizeOfPartitionEntry, LE 32
        gh_entriescrc = 88, // PartitionEntryArrayCRC32
    };
    enum {
        ge_type = 0,   // PartitionTypeGUID, 16 bytes
        ge_first = 32, // StartingLBA, LE 64
        ge_last = 40,  // EndingLBA, LE 64
        ge_size = 128,
    };

    // What sa (the system area, sasize bytes) holds at sector 1: absent
    // without "EFI PART"; known for a primary header and entry array whose
    // CRCs hold, with the backup header at the source's last sector (read
    // from src) naming the same entries, every entry but an HFS+ tree's
    // covering what the library can place (c); unknown otherwise, *why then
    // saying why. Throws error_io on a failed read.
    static found recognise(const unsigned char* sa, size_t sasize, datasrc* src,
                           const sectormap* m, const cover* c, std::string* why);

    // Requires recognise(...) == known. An HFS+ entry that starts at one of
    // images is a boot image of the tree (a Mac's), which stays valid, and
    // is kept.
    gpt(const unsigned char* sa, const sectormap* m, const bootimages* images);

    void write(unsigned char* sa) const override;

    // The source sector of the backup entry array.
    uint64_t backupentries() const { return srcbackup; }
    // Writes the backup entries (count * 128 bytes) and header (512 bytes).
    void writebackup(unsigned char* entries, unsigned char* header) const;
    size_t entrybytes() const { return raw.size(); }

private:
    void writeentries(unsigned char* out) const;
    void writeheader(unsigned char* out, const unsigned char* entries, bool backup) const;

    const sectormap* m;
    const bootimages* images;
    std::vector<unsigned char> head;  // the primary header, 512 bytes
    std::vector<unsigned char> raw;   // the entry array as read
    std::vector<bool> dropped;        // entries of an HFS+ tree
    uint64_t srcentries, srcbackup;
    size_t used;      // the bytes of the array up to its last entry in use
    crc32zeros tail;  // the zeros after them
};

} // namespace dravik

#endif
