/*
 * Serves the volume's structure blocks from an index that maps each absolute block to the
 * descriptor, entry or directory data owning it. reindex builds and sorts that index; getblock
 * searches it and hands the match to writedesc, writeentry or writedir, which compose the block in
 * the caller's buffer. The index holds pointers into the model's vectors and byte offsets into
 * directories, so it must be rebuilt after an edit before blocks are asked for again. Lookups use
 * the model's block numbers, while the placement affects what is written inside a block.
 */
#include "udf/writer.h"

#include "udf/fentry.h"
#include "udf/tag.h"
#include "udf/voldesc.h"

#include <algorithm>
#include <string.h>

namespace dravik {
namespace udf {

writer::writer(const volume* vol, const placement* m) : v(vol), at(m), clashes(false)
{
    reindex();
}

void writer::reindex()
{
    index.clear();
    adddescs(v->vrs, k_desc, 0);
    adddescs(v->anchors, k_desc, 0);
    adddescs(v->mainseq, k_desc, 0);
    adddescs(v->resseq, k_desc, 0);
    adddescs(v->integrity, k_desc, 0);
    adddescs(v->fileset, k_fsdesc, v->pstart);
    // A grown volume ends in a block the source did not have, so its anchor is made from the first
    // one kept; this needs anchors not to be empty.
    if (v->lbcnt() > v->N)
        index.push_back(owner{v->lbcnt() - 1, k_anchor, &v->anchors[0], 0, 0, 0});
    for (uint32_t n = 0; n < v->nodes.size(); ++n)
        if (!v->nodes[n].gone)
            addnode(n);
    // Numbered before sorting because std::sort does not keep equal elements in order; the number
    // makes the earliest claim on a block come first.
    for (uint32_t k = 0; k < index.size(); ++k)
        index[k].order = k;
    std::sort(index.begin(), index.end());
    clashes = false;
    for (size_t k = 1; k < index.size(); ++k)
        clashes = clashes || index[k].lb == index[k - 1].lb;
}

void writer::adddescs(const std::vector<descblock>& seq, kind k, uint32_t base)
{
    for (const descblock& d : seq)
        index.push_back(owner{base + d.lb, k, &d, 0, 0, 0});
}

void writer::addnode(uint32_t n)
{
    const node& e = v->nodes[n];
    index.push_back(owner{v->pstart + e.icb, k_entry, nullptr, n, 0, 0});
    // In-ICB directory data is written with the entry itself, and a file's data blocks are not the
    // writer's to serve.
    if (!e.dir || e.adkind == ad_inicb)
        return;
    uint64_t off = 0;
    for (const extent& x : e.exts) {
        for (uint32_t b = 0; b < blocksof(x.bytes(), v->L); ++b)
            index.push_back(owner{v->pstart + x.pos + b, k_dirdata, nullptr, n, off + uint64_t(b) * v->L, 0});
        // Offsets run on across extents: a first extent of 4096 bytes gives blocks at 0 and 2048,
        // and the next extent starts at 4096.
        off += x.bytes();
    }
}

std::vector<uint32_t> writer::owned() const
{
    std::vector<uint32_t> out;
    out.reserve(index.size());
    for (const owner& o : index)
        out.push_back(o.lb);
    return out;
}

bool writer::getblock(uint32_t lb, byte* buf) const
{
    // Order 0 sorts no later than any real owner of lb, so lower_bound lands on the first claim;
    // the key's kind is not compared.
    const owner key{lb, k_desc, nullptr, 0, 0, 0};
    const auto it = std::lower_bound(index.begin(), index.end(), key);
    if (it == index.end() || it->lb != lb)
        return false;
    switch (it->k) {
    case k_desc:
    case k_fsdesc:
        writedesc(*it->d, it->k == k_fsdesc, buf);
        return true;
    case k_anchor:
        memcpy(buf, it->d->b.data(), v->L);
        // The copied anchor still names its old block, so its tag must be sealed for this one.
        sealtag(buf, now(lb), get16(buf + tag::crclen));
        return true;
    case k_entry:
        writeentry(v->nodes[it->n], buf);
        return true;
    case k_dirdata:
        writedir(v->nodes[it->n], it->off, buf);
        return true;
    }
    return false;
}

extent writer::moved(extent e) const
{
    if (at && e.type() != extent::unallocated && e.bytes() != 0) // else names no block
        e.pos = v->relnow(at, e.pos);
    return e;
}

void writer::movead(const adform* f, byte* p) const
{
    f->write(moved(f->read(p)), p); // read and written back whole
}

void writer::writedesc(const descblock& d, bool inpart, byte* buf) const
{
    memcpy(buf, d.b.data(), v->L);
    // Tested before the tag is touched, since the checksum at byte 4 would overwrite part of the
    // identifier in bytes 1 to 5.
    if (memcmp(buf + 1, "BEA01", 5) == 0 || memcmp(buf + 1, "NSR0", 4) == 0 ||
        memcmp(buf + 1, "TEA01", 5) == 0)
        return; // a volume structure descriptor has no tag
    switch (get16(buf + tag::ident)) {
    case tag::pd:
        put32(buf + pd::length, v->plennow(at));
        break;
    case tag::lvd:
        if (at)
            movead(adformof(ad_long), buf + lvd::fsdad);
        break;
    case tag::fsd:
        if (at)
            movead(adformof(ad_long), buf + fsd::rooticb);
        break;
    case tag::lvid: {
        put64(buf + lvid::nextuid, v->nextuid);
        // Summed as signed 64-bit because edits can take more than they free: 100 free with a
        // delta of -3 records 97.
        put32(buf + lvid::tables, uint32_t(int64_t(v->free0) + v->freedelta));
        put32(buf + lvid::tables + 4, v->size0 + (v->plennow(at) - v->plen0));
        // With one partition the free and size tables take 4 bytes each, so the implementation use
        // starts 8 bytes after tables.
        put32(buf + lvid::tables + 8 + lvid::iu_files, v->files);
        put32(buf + lvid::tables + 8 + lvid::iu_dirs, v->dirs);
        break;
    }
    default:
        break;
    }
    sealtag(buf, inpart ? v->relnow(at, d.lb) : now(d.lb), get16(buf + tag::crclen));
}

void writer::writeentry(const node& n, byte* buf) const
{
    const entryform* f = entryformof(get16(&n.head[tag::ident]));
    const uint32_t hl = uint32_t(n.head.size());
    // Clears the whole block so that nothing from the caller's buffer remains past the
    // descriptors.
    memset(buf, 0, v->L);
    memcpy(buf, n.head.data(), hl);
    const uint64_t recorded = get64(buf + f->infolen());
    uint64_t infolen = recorded, lbrec = 0;
    uint32_t lad;
    if (n.adkind == ad_inicb) {
        lad = uint32_t(n.dir ? v->dirsize(n) : n.inicb.size());
        if (n.dir)
            v->dirbytes(n, 0, buf + hl, lad, at);
        else if (lad)
            memcpy(buf + hl, n.inicb.data(), lad);
        infolen = lad;
    } else {
        const adform* form = adformof(n.adkind);
        lad = uint32_t(n.exts.size() * form->size());
        for (size_t k = 0; k < n.exts.size(); ++k) {
            form->write(moved(n.exts[k]), buf + hl + k * form->size());
            // Unallocated extents hold no blocks and are not counted; a 2049-byte extent counts as
            // 2 blocks of 2048.
            if (n.exts[k].type() <= extent::allocated)
                lbrec += blocksof(n.exts[k].bytes(), v->L);
        }
        if (n.dir)
            infolen = v->dirsize(n);
    }
    put64(buf + f->infolen(), infolen);
    if (f->ident() == tag::efe) // streams' sizes kept as they were
        put64(buf + extfileentry::objsize, get64(buf + extfileentry::objsize) - recorded + infolen);
    put64(buf + f->lbrec(), lbrec);
    put32(buf + f->lad(), lad);
    // The kept tail is put back only while the descriptors end at or before it; once they grow
    // into it, they win.
    if (!n.tail.empty() && n.tailoff >= hl + lad)
        memcpy(buf + n.tailoff, n.tail.data(), n.tail.size());
    // The CRC runs from after the tag to the last descriptor, leaving out the tail: a 176-byte
    // head with 16 bytes of descriptors gives 176.
    sealtag(buf, v->relnow(at, n.icb), uint16_t(hl + lad - tag::size));
}

void writer::writedir(const node& n, uint64_t off, byte* buf) const
{
    v->dirbytes(n, off, buf, v->L, at);
}

} // namespace udf
} // namespace dravik
