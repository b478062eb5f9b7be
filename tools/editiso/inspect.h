// What an image holds, read by the tool itself: the volume descriptors, the
// El Torito boot catalog, hybrid partition tables, Rock Ridge and Joliet;
// and, for an image the library refuses, the reason in words (the library
// itself only answers null).
#ifndef EDITISO_INSPECT_H
#define EDITISO_INSPECT_H

#include "isoread.h"

#include <string>
#include <vector>

namespace editiso {

// One El Torito boot entry.
struct boot_entry {
    std::string platform; // "BIOS (x86)", "UEFI", ...
    bool bootable = false;
    std::string media;    // "no emulation", "1.44M floppy", ...
    uint32_t load_rba = 0; // Load RBA, in 2048-byte sectors
    uint16_t sectors = 0;  // Sector Count, in 512-byte virtual sectors
    std::string image;    // the file at load_rba, or empty
    bool info_table = false; // the image carries a boot info table
};

struct inspection {
    uint64_t bytes = 0;
    bool iso9660 = false;
    std::string volume_id;
    uint16_t lbsize = 0;
    uint32_t blocks = 0;
    std::vector<std::string> descriptors; // from sector 16 to the terminator
    bool eltorito = false;
    uint32_t catalog = 0;
    bool catalog_valid = false;
    std::vector<boot_entry> boot;
    bool joliet = false, rock_ridge = false, udf = false;
    std::vector<std::string> hybrid; // "MBR (isohybrid) ...", "GPT", "Apple partition map"
    std::string refused_for; // first trait of the image the library does not edit
};

// Reads r (size bytes).
inspection inspect(const bytereader& r, uint64_t size);

} // namespace editiso

#endif
