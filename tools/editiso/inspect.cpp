#include "inspect.h"

#include "le.h"

#include <cstring>
#include <sstream>

namespace editiso {

namespace {

// Volume descriptor fields (ISO 9660 8.1, 8.4, 8.5; El Torito 2.0).
const unsigned vd_type = 0, vd_id = 1, vd_version = 6;
const unsigned br_sysid = 7, br_catalog = 71;
const unsigned svd_escapes = 88;
const unsigned pvd_setsize = 120, pvd_lpathopt = 144, pvd_mpathopt = 152;

std::string descriptor_name(const unsigned char* d)
{
    switch (d[vd_type]) {
    case 0:
        return memcmp(d + br_sysid, "EL TORITO SPECIFICATION", 23) == 0 ? "boot record (El Torito)"
                                                                       : "boot record";
    case 1:
        return "primary";
    case 2: {
        const char* e = reinterpret_cast<const char*>(d + svd_escapes);
        if (d[vd_version] == 2)
            return "enhanced";
        if (e[0] == '%' && e[1] == '/' && (e[2] == '@' || e[2] == 'C' || e[2] == 'E'))
            return "supplementary (Joliet)";
        return "supplementary";
    }
    case 3:
        return "partition";
    case 255:
        return "terminator";
    default:
        return "type " + std::to_string(d[vd_type]);
    }
}

std::string platform_name(unsigned char id)
{
    switch (id) {
    case 0x00: return "BIOS (x86)";
    case 0x01: return "PowerPC";
    case 0x02: return "Mac";
    case 0xEF: return "UEFI";
    default: return "platform " + std::to_string(id);
    }
}

std::string media_name(unsigned char m)
{
    static const char* names[] = {"no emulation", "1.2M floppy", "1.44M floppy", "2.88M floppy",
                                  "hard disk"};
    return (m & 15) < 5 ? names[m & 15] : "media " + std::to_string(m & 15);
}

// The boot catalog (El Torito 2.1-2.4): validation entry, default entry,
// then section headers, each followed by its entries.
void read_catalog(const bytereader& r, inspection* in)
{
    unsigned char c[2048];
    if (!r(uint64_t(in->catalog) * 2048u, c, sizeof c))
        return;
    in->catalog_valid = c[0] == 1 && c[30] == 0x55 && c[31] == 0xAA;
    if (!in->catalog_valid)
        return;
    std::string platform = platform_name(c[1]);
    auto entry = [&](const unsigned char* e) {
        boot_entry b;
        b.platform = platform;
        b.bootable = e[0] == 0x88;
        b.media = media_name(e[1]);
        b.sectors = le16(e + 6);
        b.load_rba = le32(e + 8);
        in->boot.push_back(b);
    };
    entry(c + 32);
    for (unsigned at = 64; at + 32 <= sizeof c;) {
        const unsigned char h = c[at];
        if (h != 0x90 && h != 0x91)
            break;
        platform = platform_name(c[at + 1]);
        const unsigned n = le16(c + at + 2);
        at += 32;
        for (unsigned i = 0; i < n && at + 32 <= sizeof c; ++i, at += 32) {
            while (at + 32 <= sizeof c && c[at] == 0x44) // extension entries
                at += 32;
            if (at + 32 <= sizeof c)
                entry(c + at);
        }
        if (h == 0x91)
            break;
    }
}

void read_hybrid(const bytereader& r, inspection* in)
{
    unsigned char b[1024];
    if (!r(0, b, sizeof b))
        return;
    if (b[510] == 0x55 && b[511] == 0xAA) {
        int parts = 0;
        std::ostringstream types;
        for (int i = 0; i < 4; ++i) {
            const unsigned char t = b[446 + 16 * i + 4];
            if (t) {
                types << (parts++ ? ", " : "") << "0x" << std::hex << int(t) << std::dec;
            }
        }
        if (parts)
            in->hybrid.push_back("MBR with " + std::to_string(parts) + " partition" +
                                 (parts > 1 ? "s" : "") + " (type " + types.str() + ")");
    }
    if (memcmp(b + 512, "EFI PART", 8) == 0)
        in->hybrid.push_back("GPT");
    unsigned char apm[2];
    if (b[0] == 'E' && b[1] == 'R' && r(2048, apm, 2) && apm[0] == 'P' && apm[1] == 'M')
        in->hybrid.push_back("Apple partition map");
}

// The first trait of the image that the library does not edit, checked in
// the order the library reads the image.
std::string first_refusal(const bytereader& r, const inspection& in,
                          const std::vector<std::vector<unsigned char>>& vds)
{
    if (!in.iso9660)
        return "not an ISO 9660 image: no primary volume descriptor at sector 16";
    const unsigned char* p = vds[0].data();
    if (p[vd_version] != 1)
        return "the primary volume descriptor has version " + std::to_string(p[vd_version]);
    if (le32(p + pvd_lpathopt) || le32(p + pvd_mpathopt))
        return "the volume records optional path tables";
    if (le16(p + pvd_setsize) != 1)
        return "the volume is one of a set of " + std::to_string(le16(p + pvd_setsize));
    if (in.bytes < uint64_t(in.lbsize) * in.blocks)
        return "the file (" + std::to_string(in.bytes) + " bytes) is shorter than the volume it "
               "describes (" + std::to_string(uint64_t(in.lbsize) * in.blocks) + " bytes): truncated";
    if (vds.size() < 2 || !in.eltorito || in.descriptors[1] != "boot record (El Torito)")
        return "no El Torito boot record after the primary volume descriptor: not a bootable CD image";
    for (size_t i = 2; i < in.descriptors.size(); ++i) {
        const std::string& d = in.descriptors[i];
        if (d == "terminator")
            break;
        if (d.compare(0, 13, "supplementary") != 0 && d != "enhanced")
            return "a " + d + " volume descriptor after the boot record (only supplementary and "
                   "enhanced ones are kept)";
    }
    if (in.udf)
        return "a UDF bridge (the UDF structures would be stale once blocks move)";
    if (!in.catalog_valid)
        return "the boot catalog at sector " + std::to_string(in.catalog) +
               " has no valid validation entry";
    if (in.boot.empty() || !in.boot[0].bootable)
        return "the boot catalog's default entry is not bootable";
    (void)r;
    return "the library refused the image for a reason this tool does not recognise";
}

} // namespace

inspection inspect(const bytereader& r, uint64_t size)
{
    inspection in;
    in.bytes = size;
    std::vector<std::vector<unsigned char>> vds;
    for (uint32_t s = 16; s < 16 + 64; ++s) {
        std::vector<unsigned char> d(2048);
        if (!r(uint64_t(s) * 2048u, d.data(), d.size()) || memcmp(&d[vd_id], "CD001", 5) != 0)
            break;
        in.descriptors.push_back(descriptor_name(d.data()));
        vds.push_back(d);
        if (d[vd_type] == 0 && in.descriptors.back() == "boot record (El Torito)") {
            in.eltorito = true;
            in.catalog = le32(&d[br_catalog]);
        }
        if (in.descriptors.back() == "supplementary (Joliet)")
            in.joliet = true;
        if (d[vd_type] == 255) {
            unsigned char vrs[6];
            for (uint32_t t = s + 1; t < s + 4; ++t)
                if (r(uint64_t(t) * 2048u, vrs, sizeof vrs) &&
                    (memcmp(vrs + 1, "BEA01", 5) == 0 || memcmp(vrs + 1, "NSR0", 4) == 0))
                    in.udf = true;
            break;
        }
    }
    in.iso9660 = !vds.empty() && in.descriptors[0] == "primary";
    read_hybrid(r, &in);
    if (in.iso9660) {
        volume v(r);
        in.volume_id = v.volume_id();
        in.lbsize = v.lbsize();
        in.blocks = v.blocks();
        in.rock_ridge = v.rock_ridge();
        if (in.eltorito)
            read_catalog(r, &in);
        if (!in.boot.empty() && v.ok())
            v.walk(v.root(), "", [&](const std::string& path, const entry& e) {
                for (boot_entry& b : in.boot)
                    if (!e.dir && uint64_t(e.extent) * v.lbsize() == uint64_t(b.load_rba) * 2048u)
                        b.image = path;
            });
        for (boot_entry& b : in.boot) {
            unsigned char t[16];
            b.info_table = r(uint64_t(b.load_rba) * 2048u, t, sizeof t) && le32(t + 8) == 16 &&
                           le32(t + 12) == b.load_rba;
        }
    }
    in.refused_for = first_refusal(r, in, vds);
    return in;
}

} // namespace editiso
