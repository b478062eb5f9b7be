/*
 * Edits a loaded volume's model in place: adds a file or directory, gives a file new data, or
 * removes a file. An operation first checks its input, takes blocks and builds the new records,
 * all of which can fail, and only then changes the nodes in steps that do not allocate. Free space
 * is free0 plus freedelta; cover charges blocks to it and may lengthen the partition, release
 * credits them. Block numbers are absolute in placed runs and at the allocator, but relative to
 * the partition in extents and ICB addresses.
 */
#include "udf/edit.h"

#include "udf/dstring.h"
#include "udf/fentry.h"
#include "udf/fid.h"
#include "udf/tag.h"

#include <string.h>

namespace dravik {
namespace udf {

namespace {

// Folds only a to z; other bytes, those of multibyte UTF-8 characters among them, must be equal.
bool sameignoringcase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t k = 0; k < a.size(); ++k) {
        char x = a[k], y = b[k];
        x = x >= 'a' && x <= 'z' ? char(x - 32) : x;
        y = y >= 'a' && y <= 'z' ? char(y - 32) : y;
        if (x != y)
            return false;
    }
    return true;
}

// The tag identifier at the start of the head selects the layout, since the plain and the extended
// file entry hold the same fields at different offsets.
const entryform* formof(const node& n) { return entryformof(get16(&n.head[tag::ident])); }

// The runs' extents as short_ads, relative to the partition at pstart.
std::vector<extent> extentsof(const std::vector<placed>& data, uint32_t pstart)
{
    std::vector<extent> out;
    out.reserve(data.size());
    for (const placed& p : data) {
        extent e = {};
        e.len = p.bytes;
        // Needs p.lb >= pstart, which checkdata has ensured, or the subtraction wraps. With pstart
        // 257, block 300 becomes 43.
        e.pos = p.lb - pstart;
        out.push_back(e);
    }
    return out;
}

} // namespace

// Cuts consecutive blocks into runs short enough for one extent each. With L 2048 a run holds at
// most 524287 blocks, 1073739776 bytes; 2^30 bytes from block 1000 give that run and one of 2048
// bytes at block 525287. Size 0 gives no runs.
std::vector<placed> splitdata(uint32_t first, uint64_t size, uint32_t L)
{
    const uint32_t most = extent::maxbytes / L * L; // whole blocks below 2^30
    std::vector<placed> out;
    for (uint64_t off = 0; off < size;) {
        const uint32_t n = uint32_t(size - off < most ? size - off : most);
        out.push_back(placed{uint32_t(first + off / L), n});
        off += n;
    }
    return out;
}

// Matches the name exactly and returns the child's index in nodes, not its position in the
// directory. Records without a child node, such as the parent entry, are passed over, and *index
// is left alone on failure.
bool editor::find(uint32_t dir, const std::string& name, uint32_t* index) const
{
    if (dir >= vol->nodes.size() || !vol->nodes[dir].dir || vol->nodes[dir].gone)
        return false;
    std::string s;
    for (const fidrec& f : vol->nodes[dir].fids)
        if (f.child != fidrec::none && fidname(f.raw, &s) && s == name) {
            *index = f.child;
            return true;
        }
    return false;
}

// Stricter than find: a name that differs from an existing one only in ASCII case is refused too.
// On success *cs0 holds the encoded name that makefid records.
bool editor::checkname(uint32_t dir, const std::string& name, std::string* cs0,
                       const char** why) const
{
    if (dir >= vol->nodes.size() || !vol->nodes[dir].dir || vol->nodes[dir].gone) {
        *why = "not a directory of the volume";
        return false;
    }
    // The identifier's length is stored in one byte and counts the compression ID, so 254
    // characters fit in the 8-bit form and 127 in the 16-bit form.
    if (name.empty() || !cs0encode(name, cs0) || cs0->size() > 255) {
        *why = "a name that is empty, not UTF-8 of the Basic Multilingual Plane, or too long";
        return false;
    }
    std::string s;
    for (const fidrec& f : vol->nodes[dir].fids)
        if (f.child != fidrec::none && fidname(f.raw, &s) && sameignoringcase(s, name)) {
            *why = "the directory holds that name already";
            return false;
        }
    return true;
}

// Checks the caller's runs without changing the model. An empty file is an empty list with size 0.
bool editor::checkdata(const std::vector<placed>& data, uint64_t size, const char** why) const
{
    uint64_t sum = 0;
    uint64_t inside = 0; // blocks in the source partition, counted free there
    for (size_t k = 0; k < data.size(); ++k) {
        const placed& p = data[k];
        const uint64_t n = blocksof(p.bytes, vol->L);
        if (p.bytes == 0 || p.bytes > extent::maxbytes ||
            (k + 1 < data.size() && p.bytes % vol->L != 0) || p.lb < vol->pstart ||
            p.lb + n > 0xFFFFFFFFu) {
            *why = "a run of data that is empty, of 2^30 bytes or more, not whole blocks "
                   "before the last, or outside the partition";
            return false;
        }
        // Only the part of a run inside the present partition needs free blocks there; the rest
        // will extend it. With the end at 1257, a run of 10 blocks from 1250 counts 7.
        const uint64_t end0 = uint64_t(vol->pstart) + vol->plen;
        if (p.lb < end0)
            inside += (p.lb + n < end0 ? p.lb + n : end0) - p.lb;
        sum += p.bytes;
    }
    if (sum != size) {
        *why = "the runs of data do not hold the file's size";
        return false;
    }
    if (int64_t(vol->free0) + vol->freedelta < int64_t(inside)) {
        *why = "the data lies on blocks the partition does not count free";
        return false;
    }
    if (fileentry().fixed() + data.size() * shortad::bytes > vol->L) {
        *why = "more runs of data than a file entry holds";
        return false;
    }
    return true;
}

// On success the caller owns the blocks and must give them back if it fails later; on failure
// nothing stays taken. The free count is only consulted here and is charged by cover once the edit
// is certain.
bool editor::takeblocks(uint32_t count, uint32_t* first, const char** why)
{
    if (!alloc->take(count, first)) {
        *why = "no room for the volume's new blocks";
        return false;
    }
    const uint64_t end0 = uint64_t(vol->pstart) + vol->plen;
    const char* bad = nullptr;
    if (*first < vol->pstart || uint64_t(*first) + count > 0xFFFFFFFFu)
        bad = "the blocks given for the volume lie outside its partition";
    else if (*first < end0 && int64_t(vol->free0) + vol->freedelta < int64_t(count))
        bad = "the blocks given for the volume are not free in its partition";
    if (bad) {
        // The allocator has already handed these out, so a refusal must return them.
        alloc->give(*first, count);
        *why = bad;
        return false;
    }
    return true;
}

namespace {

// Makes the extents hold size bytes exactly, filling the blocks they have
// first: the bytes beyond their blocks in *extra, the blocks they no
// longer need in *dropped.
void fit(std::vector<extent>* exts, uint64_t size, uint32_t L, uint64_t* extra,
         std::vector<extent>* dropped)
{
    std::vector<extent> kept;
    uint64_t left = size;
    // Works in whole blocks, so slack in an extent's last block is used. With L 2048, an extent of
    // 5000 bytes has room for 6144: size 6000 keeps its 3 blocks, while size 3000 keeps 2 and
    // drops the one at pos + 2.
    for (const extent& e : *exts) {
        const uint64_t room = blocksof(e.bytes(), L) * L;
        const uint64_t take = left < room ? left : room;
        extent k = e;
        // Only the byte count changes; the extent type in the top two bits stays.
        k.len = (e.len & ~extent::maxbytes) | uint32_t(take);
        const uint32_t used = uint32_t(blocksof(take, L));
        if (used < blocksof(e.bytes(), L)) {
            extent d = e;
            d.pos = e.pos + used;
            d.len = uint32_t(blocksof(e.bytes(), L) - used) * L;
            dropped->push_back(d);
        }
        if (take)
            kept.push_back(k);
        left -= take;
    }
    exts->swap(kept);
    *extra = left;
}

} // namespace

// Works out the directory's extents for add more bytes and leaves the directory itself unchanged.
// *taken is the first new absolute block, or 0 when the data stays where it is; *dropped lists
// what the caller releases once the edit is made. With L 2048, 2000 bytes grown by 44 still fit
// their block; grown by 60 they move to 2 new blocks.
bool editor::grow(uint32_t dir, uint32_t add, std::vector<extent>* exts, uint32_t* taken,
                  std::vector<extent>* dropped, const char** why)
{
    const node& d = vol->nodes[dir];
    const uint32_t L = vol->L;
    const uint64_t size = vol->dirsize(d) + add;
    *exts = d.exts;
    *taken = 0;
    if (d.adkind == ad_inicb) {
        // Data kept in the entry shares its one block with the head, so there are no blocks to
        // take.
        if (d.head.size() + size <= L)
            return true;
        *why = "a directory recorded in its entry outgrows the entry's block";
        return false;
    }
    uint64_t need;
    fit(exts, size, L, &need, dropped);
    if (need == 0)
        return true;
    // Readers take each extent of a directory by itself (an identifier
    // does not cross from one to the next): the grown data moves to one
    // new extent and the old blocks are given back.
    if (size > extent::maxbytes) {
        *why = "a directory's data of 2^30 bytes or more";
        return false;
    }
    dropped->reserve(d.exts.size()); // nothing allocates once blocks are taken
    uint32_t first;
    if (!takeblocks(uint32_t(blocksof(size, L)), &first, why))
        return false;
    // Starts from the first old extent to keep its partition reference and implementation use;
    // size fits in 30 bits, so the type becomes recorded.
    extent e = d.exts.front();
    e.len = uint32_t(size);
    e.pos = first - vol->pstart;
    // What fit dropped no longer matters, as the data moves entirely: each old extent that has
    // bytes is given back whole.
    dropped->clear();
    for (const extent& x : d.exts)
        if (x.bytes())
            dropped->push_back(x);
    exts->assign(1, e);
    *taken = first;
    return true;
}

// Skips the reserved values both before and after handing one out, so the stored next ID is usable
// as well. After 0x1FFFFFFFF the next is 0x200000010.
uint64_t editor::takeuid()
{
    // UDF 3.2.1.1: the low 32 bits of a unique ID are never 0 to 15.
    if ((vol->nextuid & 0xFFFFFFFFu) < 16)
        vol->nextuid = (vol->nextuid & ~uint64_t(0xFFFFFFFFu)) + 16;
    const uint64_t uid = vol->nextuid++;
    if ((vol->nextuid & 0xFFFFFFFFu) < 16)
        vol->nextuid = (vol->nextuid & ~uint64_t(0xFFFFFFFFu)) + 16;
    return uid;
}

bytes editor::makehead(bool isdir, const timestamp& t, uint64_t size) const
{
    // A new entry follows the root's kind, versions and implementation;
    // its owner and permissions follow an entry of its own kind.
    const node& root = vol->nodes[vol->root];
    // Stays the root if the volume has no live entry of the wanted kind, as when the first file is
    // added.
    const node* like = &root;
    for (const node& n : vol->nodes)
        if (!n.gone && n.dir == isdir) {
            like = &n;
            break;
        }
    const entryform* f = formof(root);
    bytes h(f->fixed(), 0);
    byte* p = h.data();
    memcpy(p, root.head.data(), tag::size); // identifier, version, serial
    put16(p + icbtag::strategy, 4);
    put16(p + icbtag::maxentries, 1);
    p[icbtag::filetype] = isdir ? icbtag::type_dir : icbtag::type_file;
    put16(p + icbtag::flags, ad_short);
    memcpy(p + fileentry::uid, like->head.data() + fileentry::uid, 12); // uid, gid, permissions
    put16(p + fileentry::links, 1);
    put64(p + f->infolen(), size);
    // Only the extended form has an object size; with no other streams it equals the information
    // length.
    if (f->ident() == tag::efe)
        put64(p + extfileentry::objsize, size);
    for (unsigned k = 0; k < f->ntimes(); ++k)
        t.write(p + f->times() + k * timestamp::size);
    put32(p + f->checkpoint(), 1);
    memcpy(p + f->implident(), root.head.data() + f->implident(), 32);
    return h;
}

// Builds one identifier record, padded with zeros to a multiple of 4 bytes: a 5-character 8-bit
// name takes 38 + 6 = 44, and the nameless parent record takes 40. The root must have at least one
// record, whose tag is copied.
bytes editor::makefid(const std::string& cs0, byte chars, uint32_t icb, uint64_t uid) const
{
    const size_t len = (fid::fixed + cs0.size() + 3) & ~size_t(3);
    bytes raw(len, 0);
    byte* p = raw.data();
    const bytes& like = vol->nodes[vol->root].fids.front().raw;
    memcpy(p, like.data(), tag::size); // identifier, version, serial
    put16(p + tag::crclen, uint16_t(len - tag::size));
    put16(p + fid::version, 1);
    p[fid::chars] = chars;
    p[fid::lfi] = byte(cs0.size());
    extent e = {};
    e.len = vol->L;
    e.pos = icb;
    // Only the low 32 bits fit here, after two flag bytes left zero.
    put32(e.iu + 2, uint32_t(uid)); // UDF 2.3.4.3: the entry's unique ID
    longad().write(e, p + fid::icb);
    if (!cs0.empty())
        memcpy(p + fid::fixed, cs0.data(), cs0.size());
    return raw;
}

// Here end0 is the old partition length, relative to pstart, unlike the absolute end0 of
// checkdata. With pstart 257 and length 1000, 10 blocks from 1250 start at 993: 7 are charged as
// free ones and the length becomes 1003.
void editor::cover(uint32_t lb, uint32_t count, uint32_t end0)
{
    // Blocks inside the partition as it was before the edit were free
    // there (the allocator's and the caller's word); blocks past it grow
    // the partition, counted in use.
    const uint32_t rel = lb - vol->pstart;
    if (rel < end0)
        vol->freedelta -= int64_t((rel + uint64_t(count) < end0 ? rel + uint64_t(count) : end0) - rel);
    if (rel + count > vol->plen)
        vol->plen = rel + count;
}

// Counts what cover would charge for the run, so it must be asked before cover lengthens the
// partition.
uint32_t editor::insidecount(uint32_t lb, uint32_t count) const
{
    const uint64_t end = uint64_t(vol->pstart) + vol->plen;
    if (lb >= end)
        return 0;
    return uint32_t((lb + uint64_t(count) < end ? lb + uint64_t(count) : end) - lb);
}

// For blocks the volume counts in use. The failure paths of add call give directly instead,
// because their blocks were not charged yet and crediting them would inflate the free count.
void editor::release(uint32_t lb, uint32_t count)
{
    alloc->give(lb, count);
    vol->freedelta += count;
}

// The common path of addfile and adddir. Until the final stage only nextuid, reserved capacity and
// the allocator are touched; each failure after the blocks are taken gives them back, and those
// after takeuid also restore nextuid.
bool editor::add(uint32_t dir, const std::string& name, const timestamp& t, bool isdir,
                 const std::vector<placed>& data, uint64_t size, uint32_t* index,
                 const char** why)
{
    std::string cs0;
    if (!checkname(dir, name, &cs0, why) || (!isdir && !checkdata(data, size, why)))
        return false;
    // Each added subdirectory raises this 16-bit count by one, and one more would wrap it to 0.
    if (isdir && get16(&vol->nodes[dir].head[fileentry::links]) == 0xFFFF) {
        *why = "the directory has as many subdirectories as its link count holds";
        return false;
    }
    const uint32_t fidlen = uint32_t((fid::fixed + cs0.size() + 3) & ~size_t(3));
    // Space for both later push_backs is made now, so that they cannot throw or move the nodes
    // while references to them are held.
    vol->nodes.reserve(vol->nodes.size() + 1);
    vol->nodes[dir].fids.reserve(vol->nodes[dir].fids.size() + 1);
    uint32_t first, grown = 0;
    // A directory needs its entry and, in the block after it, its first data; a file's data was
    // placed by the caller.
    if (!takeblocks(isdir ? 2 : 1, &first, why))
        return false;
    std::vector<extent> exts, dropped;
    node n;
    bytes f;
    const uint64_t saveduid = vol->nextuid;
    try {
        if (!grow(dir, fidlen, &exts, &grown, &dropped, why)) {
            // When grow refuses it holds no blocks of its own, so only the entry's are returned.
            alloc->give(first, isdir ? 2 : 1);
            return false;
        }
        const uint64_t uid = takeuid();
        n.icb = first - vol->pstart;
        n.parent = dir;
        // 40 bytes is the parent record, a new directory's only content.
        n.head = makehead(isdir, t, isdir ? 40 : size);
        put64(&n.head[formof(n)->uniqueid()], uid);
        n.tailoff = 0;
        n.adkind = ad_short;
        n.dir = isdir;
        n.gone = false;
        if (isdir) {
            const node& p = vol->nodes[dir];
            const uint64_t puid = get64(&p.head[formof(p)->uniqueid()]);
            // The parent record points back to dir's entry and carries that entry's unique ID, not
            // the new one.
            n.fids.push_back(fidrec{makefid(std::string(), fid::directory | fid::parent, p.icb, puid),
                                    fidrec::none});
            extent e = {};
            e.len = uint32_t(n.fids[0].raw.size());
            e.pos = n.icb + 1;
            n.exts.push_back(e);
        } else {
            n.exts = extentsof(data, vol->pstart);
        }
        f = makefid(cs0, isdir ? fid::directory : 0, n.icb, uid);
    } catch (...) {
        vol->nextuid = saveduid;
        alloc->give(first, isdir ? 2 : 1);
        // Nonzero only if grow moved the directory; its single new extent then gives the count of
        // blocks to return.
        if (grown)
            alloc->give(grown, uint32_t(blocksof(exts.back().bytes(), vol->L)));
        throw;
    }
    // Together, the blocks taken and the data's inside the partition must
    // be free there too.
    uint64_t inside = insidecount(first, isdir ? 2 : 1);
    if (grown)
        inside += insidecount(grown, uint32_t(blocksof(exts.back().bytes(), vol->L)));
    for (const placed& r : data)
        inside += insidecount(r.lb, uint32_t(blocksof(r.bytes, vol->L)));
    if (int64_t(vol->free0) + vol->freedelta < int64_t(inside)) {
        vol->nextuid = saveduid;
        alloc->give(first, isdir ? 2 : 1);
        if (grown)
            alloc->give(grown, uint32_t(blocksof(exts.back().bytes(), vol->L)));
        *why = "the blocks given for the volume are not free in its partition";
        return false;
    }
    // Nothing below allocates or fails.
    node& p = vol->nodes[dir];
    p.exts.swap(exts);
    // The child index is the size before the push below, so the new node must be the next one
    // appended.
    p.fids.push_back(fidrec{std::move(f), uint32_t(vol->nodes.size())});
    p.tail.clear();
    // Taken once, because each cover may raise plen, and blocks added by one run must not pass for
    // formerly free ones in the next.
    const uint32_t end = vol->plen;
    cover(first, isdir ? 2 : 1, end);
    if (grown)
        cover(grown, uint32_t(blocksof(p.exts.back().bytes(), vol->L)), end);
    // The old directory blocks are released only now, when no failure can need them again.
    for (const extent& e : dropped)
        release(vol->pstart + e.pos, uint32_t(blocksof(e.bytes(), vol->L)));
    for (const placed& r : data)
        cover(r.lb, uint32_t(blocksof(r.bytes, vol->L)), end);
    if (isdir) {
        put16(&p.head[fileentry::links], uint16_t(get16(&p.head[fileentry::links]) + 1));
        ++vol->dirs;
    } else {
        ++vol->files;
    }
    *index = uint32_t(vol->nodes.size());
    vol->nodes.push_back(std::move(n));
    return true;
}

bool editor::addfile(uint32_t dir, const std::string& name, const timestamp& t,
                     const std::vector<placed>& data, uint64_t size, uint32_t* index,
                     const char** why)
{
    return add(dir, name, t, false, data, size, index, why);
}

bool editor::adddir(uint32_t dir, const std::string& name, const timestamp& t, uint32_t* index,
                    const char** why)
{
    return add(dir, name, t, true, std::vector<placed>(), 0, index, why);
}

// The node, its entry's block, unique ID and name stay, so directory records need no change. The
// former data blocks are not released here.
bool editor::replace(uint32_t file, const std::vector<placed>& data, uint64_t size,
                     const timestamp& t, const char** why)
{
    if (file >= vol->nodes.size() || vol->nodes[file].gone || vol->nodes[file].dir) {
        *why = "not a file of the volume";
        return false;
    }
    if (!checkdata(data, size, why))
        return false;
    node& n = vol->nodes[file];
    // A file whose data lay in its entry changes to short_ads, since the new data is outside it.
    const byte kind = n.adkind == ad_long ? ad_long : ad_short;
    // Measured again with this entry's own head and descriptor size: a long_ad takes 16 bytes
    // where checkdata counted 8.
    if (n.head.size() + data.size() * adformof(kind)->size() > vol->L) {
        *why = "more runs of data than the file's entry holds";
        return false;
    }
    std::vector<extent> exts = extentsof(data, vol->pstart);
    for (extent& e : exts) { // a long_ad keeps the partition and flags of the first one
        if (kind == ad_long && !n.exts.empty()) {
            e.part = n.exts[0].part;
            memcpy(e.iu, n.exts[0].iu, sizeof e.iu);
        }
    }
    // Nothing below allocates or fails.
    n.exts.swap(exts);
    bytes().swap(n.inicb);
    n.tail.clear();
    n.adkind = kind;
    const entryform* f = formof(n);
    // The low three bits name the descriptor kind and must agree with adkind; the others are kept.
    // Flags 0x0233 become 0x0230 for short_ads.
    put16(&n.head[icbtag::flags], uint16_t((get16(&n.head[icbtag::flags]) & ~7u) | kind));
    if (f->ident() == tag::efe)
        put64(&n.head[extfileentry::objsize],
              get64(&n.head[extfileentry::objsize]) - get64(&n.head[f->infolen()]) + size);
    put64(&n.head[f->infolen()], size);
    t.write(&n.head[f->modified()]);
    const uint32_t end = vol->plen;
    for (const placed& r : data)
        cover(r.lb, uint32_t(blocksof(r.bytes, vol->L)), end);
    return true;
}

// Takes the exact name and removes files only. Of the file itself just the entry's block is
// released; its data blocks stay counted as they were.
bool editor::remove(uint32_t dir, const std::string& name, const char** why)
{
    uint32_t c;
    if (!find(dir, name, &c)) {
        *why = "no such name in the directory";
        return false;
    }
    if (vol->nodes[c].dir) {
        *why = "a directory is not removed";
        return false;
    }
    node& d = vol->nodes[dir];
    size_t k = 0;
    // Ends without a bound check because find took c from this same list.
    while (d.fids[k].child != c)
        ++k;
    // The directory's extents end with its data, and the blocks past it
    // are given back.
    std::vector<extent> exts = d.exts, dropped;
    if (d.adkind != ad_inicb) {
        uint64_t extra;
        // The total only shrinks, so extra is not needed. With L 2048, 2060 bytes less a 44-byte
        // record are 2016, and the second block is dropped.
        fit(&exts, vol->dirsize(d) - d.fids[k].raw.size(), vol->L, &extra, &dropped);
    }
    // Nothing below allocates or fails.
    d.fids.erase(d.fids.begin() + ptrdiff_t(k));
    d.exts.swap(exts);
    d.tail.clear();
    for (const extent& e : dropped)
        release(vol->pstart + e.pos, uint32_t(blocksof(e.bytes(), vol->L)));
    // The node stays in the vector, marked, because records refer to nodes by index and erasing it
    // would shift the later ones.
    vol->nodes[c].gone = true;
    release(vol->pstart + vol->nodes[c].icb, 1);
    --vol->files;
    return true;
}

} // namespace udf
} // namespace dravik
