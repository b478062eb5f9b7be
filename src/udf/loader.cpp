/*
 * Reads a volume block by block from a datasrc into the model, checking positions and lengths
 * before following them. run() takes the stages in a fixed order: recognition sequence, anchors,
 * the two volume descriptor sequences, partition, logical volume, integrity and file set, then the
 * directory tree. Later stages lean on values earlier ones stored, above all the partition's start
 * and length. A failed check fills the refusal and returns false up through the callers, while a
 * failed read of the source throws readfail instead.
 */
#include "udf/loader.h"

#include "runtime/errors.h"
#include "udf/fentry.h"
#include "udf/fid.h"
#include "udf/partmap.h"
#include "udf/tag.h"
#include "udf/voldesc.h"
#include "udf/writer.h"

#include <algorithm>
#include <set>
#include <stdint.h>
#include <string.h>

namespace dravik {
namespace udf {

namespace {

const uint32_t L = 2048;
const uint32_t maxseq = 256; // blocks of one descriptor sequence read at most

// Serves one load: seen is not cleared between runs, and broken and dirbudget change as the load
// moves from descriptors to the tree.
class loader {
public:
    loader(datasrc* s, volume* vol, refusal* r)
        : src(s), v(vol), why(r), dirbudget(0), pdnumber(0), broken(ix_descriptors)
    {
    }
    loader(const loader&) = delete;
    loader& operator=(const loader&) = delete;

    bool run();

private:
    datasrc* src;
    volume* v;
    refusal* why;
    std::set<uint32_t> seen; // entries read, by block
    uint64_t dirbudget;      // directory bytes that may still be read
    uint16_t pdnumber;       // the partition descriptor's partition number
    ixcode broken;           // the class of a broken structure met now

    // Returns false in every case, so a check can record its reason and leave its method in one
    // return statement.
    bool refuse(const char* w, bool unsup, ixcode code)
    {
        why->why = w;
        why->unsupported = unsup;
        why->code = code;
        return false;
    }
    bool bad(const char* w) { return refuse(w, false, broken); }
    bool bad(const char* w, ixcode code) { return refuse(w, false, code); }
    bool unsup(const char* w) { return refuse(w, true, ix_unsupported); }

    void readblock(uint32_t lb, bytes* b);
    bool recognition();
    bool anchors();
    bool isanchor(uint32_t lb, bytes* b);
    bool sequence(uint32_t loc, uint32_t len, uint32_t base, std::vector<descblock>* out);
    bool volseq(const std::vector<descblock>& seq, const byte** pdp, const byte** lvdp);
    bool partition(const byte* pdp);
    bool logicalvolume(const byte* lvdp);
    bool integrityseq(const byte* lvdp);
    bool filesetseq(const byte* lvdp);
    bool tree(uint32_t rooticb);
    bool entry(uint32_t rel, uint32_t parent, uint32_t* index);
    bool extents(node* n, const byte* b, uint32_t at, uint32_t lad, uint64_t infolen);
    bool directory(uint32_t index, std::vector<uint32_t>* pending);
    bool identifier(uint32_t index, const byte* p, size_t remain, uint64_t off, size_t* len);
    bool icbof(const byte* longadp, uint32_t* rel);
};

// lb is absolute, counted from the volume's start. The product is taken in 64 bits, since block
// 2097152 already lies at byte 2^32.
void loader::readblock(uint32_t lb, bytes* b)
{
    b->resize(L);
    if (!src->read(uint64_t(lb) * L, b->data(), L))
        throw readfail(lb);
}

bool loader::run()
{
    // A negative size or INT64_MAX counts as unknown. The block count must fit 32 bits, because
    // block numbers are held in uint32_t throughout.
    const int64_t size = src->size();
    if (size < 0 || size == INT64_MAX || uint64_t(size) / L > 0xFFFFFFFFu)
        return unsup("the source's size is unknown or beyond 2^32 blocks");
    v->L = L;
    // A partial block at the end is left out: 5000 bytes give N = 2.
    v->N = uint32_t(uint64_t(size) / L);
    if (!recognition() || !anchors())
        return false;
    // anchors() puts the anchor of block 256 first, so that one decides where both sequences lie.
    // Their locations are absolute, hence the base of 0.
    const byte* a = v->anchors[0].b.data();
    if (!sequence(get32(a + avdp::mainloc), get32(a + avdp::mainlen), 0, &v->mainseq) ||
        !sequence(get32(a + avdp::resloc), get32(a + avdp::reslen), 0, &v->resseq))
        return false;
    // These point into the blocks held by mainseq and resseq, so those vectors must not change
    // while the pointers are in use.
    const byte *pdp, *lvdp, *rpd, *rlvd;
    if (!volseq(v->mainseq, &pdp, &lvdp) || !volseq(v->resseq, &rpd, &rlvd))
        return false;
    if (get32(rpd + pd::start) != get32(pdp + pd::start) ||
        get32(rpd + pd::length) != get32(pdp + pd::length))
        return bad("the reserve volume descriptor sequence names another partition");
    if (!partition(pdp) || !logicalvolume(lvdp) || !integrityseq(lvdp) || !filesetseq(lvdp))
        return false;
    uint32_t root;
    if (!icbof(v->fileset[0].b.data() + fsd::rooticb, &root))
        return false;
    if (!tree(root))
        return false;
    // Comes last because the comparison needs the model complete, directory tree included.
    if (writer(v).clash())
        return bad("two structures of the volume share a block", ix_overlap);
    return true;
}

bool loader::recognition()
{
    // 2/8.3: the volume recognition sequence from sector 16, the ISO 9660
    // descriptors first, then the extended area BEA01 ... TEA01.
    bytes b;
    bool inarea = false, nsr = false;
    // Stops short of block 256, where the first anchor is expected.
    for (uint32_t lb = 16; lb < 256 && lb < v->N; ++lb) {
        readblock(lb, &b);
        const char* id = reinterpret_cast<const char*>(&b[vsd::ident]);
        if (!inarea) {
            if (memcmp(id, "BEA01", 5) == 0)
                inarea = true;
            else if (memcmp(id, "CD001", 5) != 0 && memcmp(id, "CDW02", 5) != 0 &&
                     memcmp(id, "BOOT2", 5) != 0)
                break;
            // Blocks are kept from BEA01 on; the ISO 9660 descriptors ahead of it are passed over
            // without being stored.
            if (inarea)
                v->vrs.push_back(descblock{lb, b});
            continue;
        }
        v->vrs.push_back(descblock{lb, b});
        if (memcmp(id, "NSR02", 5) == 0 || memcmp(id, "NSR03", 5) == 0)
            nsr = true;
        else if (memcmp(id, "TEA01", 5) == 0)
            return nsr ? true : unsup("no UDF volume recognition sequence");
        else if (memcmp(id, "BOOT2", 5) != 0)
            break;
    }
    return unsup("no UDF volume recognition sequence");
}

bool loader::isanchor(uint32_t lb, bytes* b)
{
    readblock(lb, b);
    return checktag(b->data(), L, tag::avdp, lb) == nullptr;
}

bool loader::anchors()
{
    // 3/8.4.2.1: at 256, N - 256 and N - 1 (two at least). Some mastering
    // tools pad the volume's end with a run of anchors: each is kept.
    bytes b;
    // N must be at least 258, so that a block exists after 256 for a second anchor. This also
    // keeps N - 256 below from wrapping.
    if (v->N <= 257 || !isanchor(256, &b))
        return bad("no anchor volume descriptor pointer at block 256");
    v->anchors.push_back(descblock{256, b});
    std::vector<descblock> tailrun;
    // Walks back from the last block and stops at the first that is no anchor. The bound keeps
    // block 256 from being stored twice.
    for (uint32_t lb = v->N - 1; lb > 256 && isanchor(lb, &b); --lb)
        tailrun.push_back(descblock{lb, b});
    const uint32_t n256 = v->N - 256;
    // The run was gathered downwards, so its back is its lowest block. With N = 1000, N - 256 is
    // 744: a run reaching down to 990 leaves 744 to be read by itself, one reaching down to 700
    // already holds it.
    const bool inrun = !tailrun.empty() && n256 >= tailrun.back().lb;
    if (n256 > 256 && !inrun && isanchor(n256, &b))
        v->anchors.push_back(descblock{n256, b});
    // Reversed, so that the anchors end up in ascending block order.
    for (size_t k = tailrun.size(); k-- > 0;)
        v->anchors.push_back(tailrun[k]);
    if (v->anchors.size() < 2)
        return bad("one anchor volume descriptor pointer only");
    return true;
}

// loc is relative to base: the volume's sequences pass 0, the file set passes the partition's
// start. Tags and stored block numbers use loc + k without the base, as descriptors inside a
// partition record partition-relative locations.
bool loader::sequence(uint32_t loc, uint32_t len, uint32_t base, std::vector<descblock>* out)
{
    // A descriptor sequence ends at its terminating descriptor, at an
    // unrecorded (zero) block or at the end of its extent.
    const uint32_t n = len / L;
    // Summed in 64 bits, so that a huge location cannot wrap round and pass. An extent shorter
    // than one block gives n = 0 and is refused too.
    if (n == 0 || uint64_t(base) + loc + n > v->N)
        return bad("a descriptor sequence's extent reaches past the volume");
    bytes b;
    for (uint32_t k = 0; k < n && k < maxseq; ++k) {
        readblock(base + loc + k, &b);
        if (get16(b.data() + tag::ident) == 0 && get32(b.data() + tag::location) == 0)
            break;
        // Identifier 0 is passed because the kinds vary here; the callers judge them afterwards.
        if (const char* w = checktag(b.data(), L, 0, loc + k))
            return bad(w);
        // Stored before the test for the terminating descriptor, so that descriptor is kept as
        // well.
        out->push_back(descblock{loc + k, b});
        if (get16(b.data() + tag::ident) == tag::td)
            break;
    }
    // Lets callers take element 0 of the result without a test of their own.
    if (out->empty())
        return bad("an empty descriptor sequence");
    return true;
}

// On true, both pointers are set and refer into seq: the counts below demand exactly one
// descriptor of each kind.
bool loader::volseq(const std::vector<descblock>& seq, const byte** pdp, const byte** lvdp)
{
    unsigned pds = 0, lvds = 0, pvds = 0;
    for (const descblock& d : seq) {
        switch (get16(d.b.data() + tag::ident)) {
        case tag::pvd:
            ++pvds;
            break;
        case tag::pd:
            ++pds;
            *pdp = d.b.data();
            break;
        case tag::lvd:
            ++lvds;
            *lvdp = d.b.data();
            break;
        case tag::iuvd:
        case tag::usd:
        case tag::td:
            break;
        case tag::vdp:
            return unsup("a volume descriptor sequence continued elsewhere is not kept");
        default:
            return bad("a descriptor of an unknown kind in the volume descriptor sequence");
        }
    }
    // Duplicates are refused even if they agree; no sequence numbers are compared to choose a
    // prevailing one.
    if (pds > 1 || lvds > 1 || pvds > 1)
        return unsup("a volume of more than one partition or logical volume is not kept");
    if (pds == 0 || lvds == 0 || pvds == 0)
        return bad("the volume descriptor sequence lacks a primary, partition or logical "
                   "volume descriptor");
    return true;
}

bool loader::partition(const byte* pdp)
{
    // The + 1 steps over the flags byte that opens a regid, to reach its identifier text.
    const char* contents = reinterpret_cast<const char*>(pdp + pd::contents + 1);
    if (memcmp(contents, "+NSR02", 6) != 0 && memcmp(contents, "+NSR03", 6) != 0)
        return unsup("a partition of other contents than NSR02 or NSR03 is not kept");
    // Each header descriptor begins with its extent's length, so a nonzero word means that a space
    // table or bitmap is present.
    for (unsigned k = 0; k < pd::header_ads; ++k)
        if (get32(pdp + pd::contentsuse + k * pd::header_adsize) != 0)
            return unsup("a space bitmap or table is not kept exact");
    // Kept for logicalvolume(), which must find the same number in the partition map.
    pdnumber = get16(pdp + pd::number);
    v->pstart = get32(pdp + pd::start);
    // plen0 holds the length as loaded, while plen may grow with later edits.
    v->plen0 = v->plen = get32(pdp + pd::length);
    // Reaching exactly to the end is allowed: start 300 and length 700 fit N = 1000. Later stages
    // rely on this bound: a relative block below plen, added to pstart, stays inside the volume.
    if (v->pstart <= 256 || uint64_t(v->pstart) + v->plen > v->N || v->plen == 0)
        return bad("the partition does not lie within the volume after block 256");
    return true;
}

bool loader::logicalvolume(const byte* lvdp)
{
    if (get32(lvdp + lvd::blocksize) != L)
        return unsup("a logical block size other than 2048 bytes is not kept");
    v->udfrev = get16(lvdp + lvd::domainrev);
    const uint32_t maplen = get32(lvdp + lvd::maplen), nmaps = get32(lvdp + lvd::nmaps);
    // Bounds the map table to the descriptor's block before its bytes are looked at.
    if (maplen > L - lvd::maps || nmaps == 0)
        return bad("the partition maps do not fit their descriptor");
    if (nmaps > 1)
        return unsup("a logical volume of more than one partition map is not kept");
    const byte* m = lvdp + lvd::maps;
    // The type and length bytes must agree with each other, and the recorded table length must
    // cover the whole map.
    if (m[type1map::type] == 1 && m[type1map::length] == type1map::bytes &&
        maplen >= type1map::bytes)
        return type1map(m).partition() == pdnumber
                   ? true
                   : bad("the partition map names another partition than the descriptor's");
    // Type 2 maps are refused in every case; the map itself supplies the reason.
    if (m[type2map::type] == 2 && m[type2map::length] == type2map::bytes &&
        maplen >= type2map::bytes)
        return unsup(type2map(m).refusal());
    return bad("a partition map of an unknown type");
}

bool loader::integrityseq(const byte* lvdp)
{
    if (!sequence(get32(lvdp + lvd::intloc), get32(lvdp + lvd::intlen), 0, &v->integrity))
        return false;
    const byte* d = v->integrity[0].b.data();
    if (get16(d + tag::ident) != tag::lvid)
        return bad("the integrity sequence does not begin with an integrity descriptor");
    if (get32(d + lvid::nextlen) != 0)
        return unsup("an integrity sequence continued in another extent is not kept");
    const uint32_t iulen = get32(d + lvid::iulen);
    // With one partition, the tables are two Uint32, free space then size, so the implementation
    // use starts 8 bytes after them. The offsets below hold only because of this check, which also
    // keeps the file and directory counts inside the block.
    if (get32(d + lvid::nparts) != 1 || iulen < lvid::iu_size || iulen > L - lvid::tables - 8)
        return bad("the integrity descriptor's tables do not match the volume");
    v->nextuid = get64(d + lvid::nextuid);
    v->free0 = get32(d + lvid::tables);
    v->size0 = get32(d + lvid::tables + 4);
    v->files = get32(d + lvid::tables + 8 + lvid::iu_files);
    v->dirs = get32(d + lvid::tables + 8 + lvid::iu_dirs);
    v->freedelta = 0;
    return true;
}

bool loader::filesetseq(const byte* lvdp)
{
    // The position is relative to the partition. Reference 0 is the only valid one, since
    // logicalvolume() accepted a single map.
    const extent fs = longad().read(lvdp + lvd::fsdad);
    if (fs.part != 0 || fs.pos >= v->plen || fs.bytes() < L)
        return bad("the file set descriptor lies outside the partition");
    // Clipped to the partition's end: an extent of 32 blocks at position 90 of a 100-block
    // partition is read as 10 blocks.
    const uint32_t len = uint32_t(std::min<uint64_t>(fs.bytes(), uint64_t(v->plen - fs.pos) * L));
    if (!sequence(fs.pos, len, v->pstart, &v->fileset))
        return false;
    const byte* d = v->fileset[0].b.data();
    if (get16(d + tag::ident) != tag::fsd)
        return bad("the file set sequence does not begin with a file set descriptor");
    if (longad().read(d + fsd::streamicb).bytes() != 0)
        return unsup("a system stream directory (named streams) is not kept");
    return true;
}

// Yields a partition-relative block and checks its position alone; entry() examines what lies
// there.
bool loader::icbof(const byte* longadp, uint32_t* rel)
{
    const extent e = longad().read(longadp);
    if (e.part != 0 || e.pos >= v->plen)
        return bad("an ICB lies outside the partition");
    *rel = e.pos;
    return true;
}

bool loader::tree(uint32_t rooticb)
{
    // From here on, a broken structure is reported as a bad record instead of a bad descriptor,
    // unless a call names its own code.
    broken = ix_record;
    // Directories together may not claim more bytes than the partition has, which bounds the
    // reading when extents of different directories overlap.
    dirbudget = uint64_t(v->plen) * L;
    uint32_t root;
    if (!entry(rooticb, 0, &root))
        return false;
    v->root = root;
    // The root is its own parent; the 0 given to entry() merely stood in until its index was
    // known.
    v->nodes[root].parent = root;
    if (!v->nodes[root].dir)
        return bad("the root ICB is not a directory");
    // An explicit stack replaces recursion, so deep nesting does not use up the call stack. The
    // walk ends because entry() refuses a block it has met before.
    std::vector<uint32_t> pending(1, root);
    while (!pending.empty()) {
        const uint32_t d = pending.back();
        pending.pop_back();
        if (!directory(d, &pending))
            return false;
    }
    return true;
}

bool loader::entry(uint32_t rel, uint32_t parent, uint32_t* index)
{
    // Recorded before the block is read. A second name for the same entry is refused even without
    // a loop, so each node has one parent and one identifier.
    if (!seen.insert(rel).second)
        return bad("an entry is named twice in the tree (a directory loop or a hard link)", ix_loop);
    bytes b;
    readblock(v->pstart + rel, &b);
    if (const char* w = checktag(b.data(), L, 0, rel))
        return bad(w);
    const entryform* f = entryformof(get16(b.data() + tag::ident));
    if (!f)
        return bad("an ICB is not a file entry");
    const uint16_t strategy = get16(&b[icbtag::strategy]);
    if (strategy == 4096)
        return unsup("ICB strategy 4096 is not kept");
    if (strategy != 4)
        return unsup("an ICB strategy other than 4 is not kept");
    // Widened to 64 bits, so that two large lengths cannot wrap to a small sum.
    const uint64_t lea = get32(&b[f->lea()]), lad = get32(&b[f->lad()]);
    if (f->fixed() + lea + lad > L)
        return bad("a file entry's lengths reach past its block");
    node n;
    n.icb = rel;
    n.parent = parent;
    // The low three bits of the ICB flags select the kind of allocation descriptor.
    n.adkind = byte(get16(&b[icbtag::flags]) & 7);
    n.dir = b[icbtag::filetype] == icbtag::type_dir;
    n.gone = false;
    const uint32_t at = uint32_t(f->fixed() + lea);
    // The head runs from the tag through the extended attributes, ending where the allocation
    // descriptors or embedded data begin.
    n.head.assign(b.begin(), b.begin() + at);
    n.tailoff = uint32_t(at + lad);
    // The tail is stored only if some byte in it is nonzero; an empty tail therefore stands for
    // zeros to the block's end.
    for (uint32_t k = n.tailoff; k < L; ++k)
        if (b[k] != 0) {
            n.tail.assign(b.begin() + n.tailoff, b.end());
            break;
        }
    // The CRC must cover everything after the tag and no more. A file entry with no extended
    // attributes and 8 bytes of descriptors needs 176 + 8 - 16 = 168.
    if (get16(&b[tag::crclen]) != at + lad - tag::size)
        return bad("a file entry's CRC length is not its descriptor's");
    if (!extents(&n, b.data(), at, uint32_t(lad), get64(&b[f->infolen()])))
        return false;
    // Unallocated extents occupy no blocks and are left out. Data held in the entry has no
    // extents, so its count must be 0.
    uint64_t recorded = 0;
    for (const extent& e : n.exts)
        if (e.type() <= extent::allocated)
            recorded += blocksof(e.bytes(), L);
    if (get64(&b[f->lbrec()]) != recorded)
        return bad("a file entry's logical blocks recorded disagree with its extents");
    *index = uint32_t(v->nodes.size());
    // Nodes refer to one another by index, which stays valid as the list grows.
    v->nodes.push_back(std::move(n));
    return true;
}

bool loader::extents(node* n, const byte* b, uint32_t at, uint32_t lad, uint64_t infolen)
{
    // Here the descriptor area holds the data itself, so its length has to equal the information
    // length.
    if (n->adkind == ad_inicb) {
        if (infolen != lad)
            return bad("in-ICB data of another length than its entry's");
        n->inicb.assign(b + at, b + at + lad);
        return true;
    }
    if (n->adkind == ad_ext)
        return unsup("extended allocation descriptors are not kept");
    const adform* form = adformof(n->adkind);
    if (!form)
        return bad("an allocation descriptor type of no kind");
    if (lad % form->size() != 0)
        return bad("the allocation descriptors' length is not a whole number of them");
    uint64_t sum = 0;
    bool ended = false;
    for (uint32_t k = 0; k < lad; k += form->size()) {
        const extent e = form->read(b + at + k);
        if (e.type() == extent::continued)
            return unsup("allocation descriptors continued in another extent are not kept");
        // Once a zero length is met, only further zeros may follow: lengths 4096, 0, 0 pass, while
        // 4096, 0, 2048 do not.
        if (ended && e.bytes() != 0)
            return bad("an allocation descriptor after one of length zero");
        ended = e.bytes() == 0;
        if (e.part != 0)
            return bad("an allocation descriptor names another partition");
        // An unallocated extent has no blocks, so its position is not checked.
        if (e.type() != extent::unallocated &&
            uint64_t(e.pos) + blocksof(e.bytes(), L) > v->plen)
            return bad("an allocation descriptor reaches past its partition");
        if (n->dir && e.type() != extent::recorded && e.bytes() != 0)
            return bad("a directory's data is not recorded");
        // directory() joins the extents as whole blocks, so a partial one before the last would
        // put a gap into the identifiers.
        if (n->dir && k + form->size() < lad && e.bytes() % L != 0)
            return bad("a directory's extent before its last is not whole blocks");
        sum += e.bytes();
        n->exts.push_back(e);
    }
    // Holding more than the information length is accepted; holding less would leave part of the
    // data without a place.
    if (sum < infolen)
        return bad("an entry's extents hold less than its information length");
    return true;
}

bool loader::directory(uint32_t index, std::vector<uint32_t>* pending)
{
    uint64_t infolen;
    bytes data;
    {
        // The reference is confined to this scope, because entry() adds nodes further down and
        // could invalidate it.
        const node& n = v->nodes[index];
        // The form cannot be null here: entry() stores a node only after finding one for the same
        // tag.
        infolen = get64(&n.head[entryformof(get16(&n.head[0]))->infolen()]);
        if (n.adkind == ad_inicb) {
            data = n.inicb;
        } else {
            // The extents' whole blocks: what follows the identifiers
            // there must be zeros, as the volume writes it.
            uint64_t room = 0;
            for (const extent& e : n.exts)
                room += blocksof(e.bytes(), L) * L;
            if (room > dirbudget)
                return bad("the directories hold more data than their partition");
            dirbudget -= room;
            data.resize(size_t(room));
            uint64_t off = 0;
            for (const extent& e : n.exts) {
                const uint64_t len = blocksof(e.bytes(), L) * L;
                if (len && !src->read((uint64_t(v->pstart) + e.pos) * L, &data[size_t(off)], uint32_t(len)))
                    throw readfail(uint64_t(v->pstart) + e.pos);
                off += len;
            }
            for (uint64_t k = infolen; k < room; ++k)
                if (data[size_t(k)] != 0)
                    return bad("a directory's blocks hold bytes after its identifiers");
        }
    }
    // The length is tested first, so the characteristics byte is known to be there.
    if (infolen < fid::fixed || !(data[fid::chars] & fid::parent))
        return bad("a directory's data does not begin with its parent's identifier");
    // off always advances, since the shortest descriptor takes 40 bytes: 38 fixed ones, padded to
    // a multiple of 4.
    for (uint64_t off = 0; off < infolen;) {
        size_t len;
        if (!identifier(index, &data[size_t(off)], size_t(infolen - off), off, &len))
            return false;
        const bytes& raw = v->nodes[index].fids.back().raw;
        const byte c = raw[fid::chars];
        // Parent and deleted identifiers lead to no new entry; their child stays none.
        if (!(c & (fid::parent | fid::deleted))) {
            uint32_t rel, child;
            if (!icbof(&raw[fid::icb], &rel) || !entry(rel, index, &child))
                return false;
            // Looked up afresh after entry(), which may have moved the nodes. back() is still this
            // identifier, as entry() adds none. A child directory is only queued, so its own
            // contents are read later.
            v->nodes[index].fids.back().child = child;
            if (v->nodes[child].dir)
                pending->push_back(child);
        }
        off += len;
    }
    return true;
}

bool loader::identifier(uint32_t index, const byte* p, size_t remain, uint64_t off, size_t* len)
{
    // The order matters: length() reads fields within the first 38 bytes, so those must be present
    // first. Later checks rely on the descriptor lying wholly inside the directory.
    if (remain < fid::fixed || (*len = fid::length(p)) > remain)
        return bad("a file identifier descriptor overruns its directory");
    // The tag must name the block holding the descriptor's first byte, which blockat() derives
    // from the directory's extents and off.
    if (const char* w = checktag(p, *len, tag::fid, v->blockat(v->nodes[index], off)))
        return bad(w);
    fidrec f{bytes(p, p + *len), fidrec::none};
    std::string name;
    // Decoded only to check it; the record keeps the raw bytes and not the decoded name.
    if (!fidname(f.raw, &name))
        return bad("a file identifier is not OSTA compressed unicode");
    if (name.empty() && !(p[fid::chars] & (fid::parent | fid::deleted)))
        return bad("a file identifier descriptor with an empty name");
    v->nodes[index].fids.push_back(std::move(f));
    return true;
}

} // namespace

// Clears *v first, so nothing of an earlier load remains. After a refusal or a readfail the model
// may be partly filled and is not to be used.
bool loadvolume(datasrc* src, volume* v, refusal* r)
{
    *v = volume();
    loader l(src, v, r);
    return l.run();
}

} // namespace udf
} // namespace dravik
