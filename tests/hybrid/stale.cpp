// Makes a control image: a copy of an edited image in which one field that
// the edit must keep up to date is put back to its value in the source
// image. GPT fields are written with their CRC32s made right again, so that
// the stale value is the only fault.
//   stale SOURCE.iso EDITED.iso OUT.iso FIELD
// FIELD:
//   mbr-boot        MBR bytes 432-439: the boot code's address of the boot image
//   mbr-start:K     MBR partition entry K's starting sector
//   mbr-size:K      MBR partition entry K's number of sectors
//   eltorito:N      boot catalog entry N's Load RBA (1: the default entry)
//   grub2-boot-info bytes 2548-2555 of the default entry's boot image
//   gpt-start:K     GPT partition entry K's StartingLBA
//   gpt-end:K       GPT partition entry K's EndingLBA
//   apm-size:K      Apple partition map entry K's pmPartBlkCnt (big-endian)
//   gpt-backup      the primary GPT header's AlternateLBA
//   part-extent:K   with a partition offset of 16, record K's extent (1: the
//                   self record) in the root of partition 1's tree
//   part-length     the Data Length of that root's self record
// Exit 1 when the field has the same value in both images (nothing to put
// back), or the structure is missing; 2 on bad usage.
#include <boost/crc.hpp>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<unsigned char>;

bytes load(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.eof() && !in.good())
        throw std::runtime_error(std::string("cannot read ") + path);
    return b;
}

// A little-endian number of len bytes at at (big-endian when be).
uint64_t get(const bytes& b, size_t at, int len, bool be = false)
{
    if (at + len > b.size())
        throw std::runtime_error("field beyond the image");
    uint64_t v = 0;
    for (int i = 0; i < len; ++i)
        v = v << 8 | b[be ? at + i : at + len - 1 - i];
    return v;
}

void put(bytes& b, size_t at, int len, uint64_t v, bool be = false)
{
    for (int i = 0; i < len; ++i, v >>= 8)
        b[be ? at + len - 1 - i : at + i] = static_cast<unsigned char>(v);
}

uint32_t crc32(const bytes& b, size_t at, size_t len)
{
    boost::crc_32_type c;
    c.process_bytes(b.data() + at, len);
    return c.checksum();
}

// A field of one image: its byte offset and length.
struct field {
    size_t at;
    int len;
    bool be = false;
};

// Boot catalog entry n's Load RBA (catalog from the El Torito boot record
// at block 17: BootCatalogPointer at byte 71). Entries: validation entry,
// default entry, then section headers (0x90 more follow, 0x91 last) each
// followed by its section entries.
field catalogrba(const bytes& b, int n)
{
    const size_t br = 17 * 2048;
    if (get(b, br + 1, 4) != 0x30304443 || b[br] != 0)
        throw std::runtime_error("no El Torito boot record at block 17");
    const size_t cat = get(b, br + 71, 4) * 2048;
    int k = 1;
    if (n == 1)
        return {cat + 32 + 8, 4};
    for (size_t e = cat + 64; e + 32 <= cat + 2048;) {
        const unsigned char header = b[e];
        if (header != 0x90 && header != 0x91)
            break;
        const uint64_t count = get(b, e + 2, 2);
        e += 32;
        for (uint64_t i = 0; i < count; ++i, e += 32)
            if (++k == n)
                return {e + 8, 4};
        if (header == 0x91)
            break;
    }
    throw std::runtime_error("no such catalog entry");
}

// The byte offset of GPT partition entry k (primary table).
size_t gptentry(const bytes& b, int k)
{
    if (memcmp(b.data() + 512, "EFI PART", 8) != 0)
        throw std::runtime_error("no GPT header at sector 1");
    if (k < 1 || uint64_t(k) > get(b, 512 + 80, 4))
        throw std::runtime_error("no such GPT entry");
    return get(b, 512 + 72, 8) * 512 + (k - 1) * get(b, 512 + 84, 4);
}

// Recomputes the primary GPT's PartitionEntryArrayCRC32 and HeaderCRC32.
void gptcrcs(bytes& b)
{
    const size_t h = 512;
    const size_t entries = get(b, h + 72, 8) * 512;
    put(b, h + 88, 4, crc32(b, entries, get(b, h + 80, 4) * get(b, h + 84, 4)));
    put(b, h + 16, 4, 0);
    put(b, h + 16, 4, crc32(b, h, get(b, h + 12, 4)));
}

// The byte offset of record k of the first block of the root directory of
// the tree at block 32 (a partition offset of 16: its blocks count from 16).
size_t partrecord(const bytes& b, int k)
{
    const size_t pvd = 32 * 2048;
    if (b.size() < pvd + 2048 || b[pvd] != 1 || get(b, pvd + 1, 4) != 0x30304443)
        throw std::runtime_error("no primary descriptor at block 32");
    size_t r = (get(b, pvd + 158, 4) + 16) * 2048;
    for (int i = 1; i < k; ++i)
        if (get(b, r, 1) == 0 || (r += get(b, r, 1)) % 2048 == 0)
            throw std::runtime_error("no such record");
    return r;
}

field locate(const bytes& b, const std::string& name)
{
    const size_t colon = name.find(':');
    const std::string kind = name.substr(0, colon);
    const int k = colon == std::string::npos ? 0 : atoi(name.c_str() + colon + 1);
    if (kind == "mbr-boot")
        return {432, 8};
    if (kind == "mbr-start" && k >= 1 && k <= 4)
        return {446 + 16u * (k - 1) + 8, 4};
    if (kind == "mbr-size" && k >= 1 && k <= 4)
        return {446 + 16u * (k - 1) + 12, 4};
    if (kind == "eltorito")
        return catalogrba(b, k);
    if (kind == "grub2-boot-info")
        return {get(b, catalogrba(b, 1).at, 4) * 2048 + 2548, 8};
    if (kind == "gpt-start")
        return {gptentry(b, k) + 32, 8};
    if (kind == "gpt-end")
        return {gptentry(b, k) + 40, 8};
    if (kind == "apm-size") {
        if (b[0] != 'E' || b[1] != 'R' || k < 1 || uint64_t(k) > get(b, 2048 + 4, 4, true))
            throw std::runtime_error("no such APM entry");
        return {2048u * k + 12, 4, true};
    }
    if (kind == "gpt-backup")
        return {512 + 32, 8};
    if (kind == "part-extent" && k >= 1)
        return {partrecord(b, k) + 2, 4};
    if (kind == "part-length")
        return {partrecord(b, 1) + 10, 4};
    throw std::invalid_argument("unknown field " + name);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5)
        return fprintf(stderr, "usage: stale SOURCE.iso EDITED.iso OUT.iso FIELD\n"), 2;
    try {
        const bytes src = load(argv[1]);
        bytes out = load(argv[2]);
        const field from = locate(src, argv[4]), to = locate(out, argv[4]);
        const uint64_t old = get(src, from.at, from.len, from.be);
        const uint64_t now = get(out, to.at, to.len, to.be);
        if (old == now)
            return fprintf(stderr, "stale: %s is %llu in both images\n", argv[4],
                           static_cast<unsigned long long>(now)), 1;
        put(out, to.at, to.len, old, to.be);
        if (strncmp(argv[4], "gpt-", 4) == 0)
            gptcrcs(out);
        std::ofstream o(argv[3], std::ios::binary);
        o.write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
        if (!o.flush())
            return fprintf(stderr, "stale: cannot write %s\n", argv[3]), 1;
        printf("%s: %llu put back in place of %llu\n", argv[4], static_cast<unsigned long long>(old),
               static_cast<unsigned long long>(now));
        return 0;
    } catch (const std::invalid_argument& e) {
        return fprintf(stderr, "stale: %s\n", e.what()), 2;
    } catch (const std::exception& e) {
        return fprintf(stderr, "stale: %s\n", e.what()), 1;
    }
}
