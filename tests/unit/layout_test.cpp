// Directory layouts after bursts of additions, against the reference: the
// layout as it was done once per addition (kept here as the model), over
// randomised sequences of additions (orders, identifier lengths, records
// that fill sectors exactly, source directories out of order or with gaps,
// reads and additions to other directories in between).
#include "isofixture.h"

#include "iso/codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

using namespace dravik;

namespace {

// Directory record fields (ISO 9660 9.1).
const unsigned dr_extent = 2, dr_datalen = 10, dr_lenfi = 32, dr_id = 33;

struct refrec {
    std::string id;
    uint32_t len, pos;
};

bool idless(const std::string& a, const std::string& b)
{
    return padcmp(reinterpret_cast<const byte*>(a.data()), uint32_t(a.size()),
                  reinterpret_cast<const byte*>(b.data()), uint32_t(b.size())) < 0;
}

// The reference: one directory laid out after every single addition,
// starting at the added record and stopping at the first record that stays
// where it stands; a directory loaded out of order is laid whole once.
class refdir {
public:
    refdir(uint32_t sector, uint32_t block) : S(sector), L(block) {}

    // A source record at its source position, in the order read.
    void load(const std::string& id, uint32_t len, uint32_t pos)
    {
        const size_t at = insertat(id);
        recs.insert(recs.begin() + std::ptrdiff_t(at), refrec{id, len, pos});
        if (at + 1 != recs.size() || (at != 0 && recs[at - 1].pos > pos))
            inorder = false;
    }
    void add(const std::string& id)
    {
        const size_t at = insertat(id);
        const uint32_t len = roundeven(33u + uint32_t(id.size()));
        recs.insert(recs.begin() + std::ptrdiff_t(at), refrec{id, len, 0});
        relayout(at);
    }

    std::vector<refrec> recs;
    uint32_t blocks = 0;

private:
    size_t insertat(const std::string& id) const
    {
        size_t i = 0;
        while (i < recs.size() && !idless(id, recs[i].id))
            ++i;
        return i;
    }
    void relayout(size_t r)
    {
        const bool whole = !inorder;
        if (whole)
            r = 0;
        uint32_t p = r == 0 ? 0 : recs[r - 1].pos + recs[r - 1].len;
        for (;;) {
            if (S - p % S < recs[r].len)
                p += S - p % S;
            recs[r].pos = p;
            p += recs[r].len;
            if (++r == recs.size())
                break;
            if (!whole && recs[r].pos == p)
                return;
        }
        inorder = true;
        blocks = (p / S + (p % S != 0)) * (S / L); // whole sectors
    }

    uint32_t S, L;
    bool inorder = true;
};

// The records of the directory of len bytes at block lb of img, as the
// loader walks them.
std::vector<refrec> walk(const openiso& img, uint32_t lb, uint32_t len, uint32_t S)
{
    std::vector<unsigned char> d = img.read(lb, len / img->lbsize());
    std::vector<refrec> out;
    if (d.size() != len)
        return out;
    for (uint32_t p = 0; p < len;) {
        if (d[p] == 0) {
            p += S - p % S;
            continue;
        }
        out.push_back({std::string(reinterpret_cast<const char*>(&d[p + dr_id]), d[p + dr_lenfi]),
                       d[p], p});
        p += d[p];
    }
    return out;
}

// The record of id in a directory of the served image: extent, data length.
bool findrec(const openiso& img, uint32_t lb, uint32_t len, uint32_t S, const std::string& id,
             uint32_t* extent, uint32_t* datalen)
{
    std::vector<unsigned char> d = img.read(lb, len / img->lbsize());
    for (const refrec& r : walk(img, lb, len, S))
        if (r.id == id) {
            *extent = rd32le(&d[r.pos + dr_extent]);
            *datalen = rd32le(&d[r.pos + dr_datalen]);
            return true;
        }
    return false;
}

// An identifier that sorts by n, of total length len (>= 10).
std::string ident(uint32_t n, size_t len)
{
    std::string s = std::to_string(100000 + n);
    s[0] = 'F';
    s += std::string(len - s.size() - 2, 'X');
    return s + ";1";
}

struct layoutcase {
    geom g;
    const char* where;  // "root" (a source directory) or "NEW" (an added one)
    const char* source; // the root as mastered: "packed", "unordered" or "gap"
    // Identifier lengths: "any" (10 to 33), "fill" (records of 64 bytes,
    // which fill sectors exactly) or "slack" (long source records that
    // leave room at sector ends, where short additions fit).
    const char* names;
};

std::string casename(const testing::TestParamInfo<layoutcase>& i)
{
    std::string n = name(i.param.g) + "_" + i.param.where + "_" + i.param.source + "_" +
                    i.param.names;
    std::replace(n.begin(), n.end(), '/', '_');
    return n;
}

class burst : public testing::TestWithParam<layoutcase> {};

const layoutcase cases[] = {
    {g2k, "root", "packed", "any"},     {g2k, "root", "packed", "fill"},
    {g2k, "root", "packed", "slack"},   {g2k, "root", "unordered", "any"},
    {g2k, "root", "unordered", "fill"}, {g2k, "root", "unordered", "slack"},
    {g2k, "root", "gap", "any"},        {g2k, "root", "gap", "slack"},
    {g2k, "NEW", "packed", "any"},      {g2k, "NEW", "packed", "fill"},
    {g4k, "root", "packed", "fill"},    {g4k, "root", "packed", "slack"},
    {g4k, "root", "unordered", "any"},  {g4k, "root", "gap", "fill"},
    {g4k, "NEW", "packed", "any"},      {g512, "root", "packed", "fill"},
    {g512, "root", "packed", "slack"},  {g512, "root", "unordered", "fill"},
    {g512, "NEW", "packed", "any"},     {g512, "root", "gap", "any"},
};

INSTANTIATE_TEST_SUITE_P(layout, burst, testing::ValuesIn(cases), casename);

// Swaps two records of one length (from the third on): out of order.
void unorder(unsigned char* d, const std::vector<uint32_t>& at)
{
    for (size_t i = 2; i + 1 < at.size(); ++i)
        for (size_t j = i + 1; j < at.size(); ++j)
            if (d[at[i]] == d[at[j]]) {
                std::vector<unsigned char> t(d + at[i], d + at[i] + d[at[i]]);
                std::copy(d + at[j], d + at[j] + d[at[j]], d + at[i]);
                std::copy(t.begin(), t.end(), d + at[j]);
                return;
            }
}

// Moves the records from the k-th to the end of its sector on by 2 bytes,
// if the sector has room: a gap no layout leaves.
void opengap(unsigned char* d, const std::vector<uint32_t>& at, size_t k, uint32_t S)
{
    size_t last = k;
    while (last + 1 < at.size() && at[last + 1] / S == at[k] / S)
        ++last;
    const uint32_t end = at[last] + d[at[last]];
    if (end + 2 > (at[k] / S + 1) * S)
        return;
    std::copy_backward(d + at[k], d + end, d + end + 2);
    d[at[k]] = 0;
    d[at[k] + 1] = 0;
}

} // namespace

TEST_P(burst, asonelayoutperaddition)
{
    const layoutcase& c = GetParam();
    const uint32_t S = c.g.S, L = c.g.L;
    const bool intonew = std::string(c.where) == "NEW";
    const std::string names = c.names;
    std::mt19937 rnd(uint32_t(S + L) * 7 + uint32_t(std::string(c.source).size() + names.size()));
    // Lengths 31 and 30 give records of 64 bytes, which fill a sector exactly.
    const auto idlen = [&](bool source) {
        if (names == "fill")
            return size_t(30 + rnd() % 2);
        if (names == "slack")
            return source ? size_t(200 + rnd() % 18) : size_t(10 + rnd() % 5);
        return size_t(10 + rnd() % 24);
    };
    // Sources with gaps differ from a packed layout only now and then.
    const int rounds = std::string(c.source) == "gap" ? 500 : 24;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        // Source files on odd numbers, additions on even ones.
        isofixture f;
        f.geometry(uint16_t(S), uint16_t(L)).adddir("A");
        const uint32_t nsrc = rnd() % 120, nadd = 1 + rnd() % 200;
        for (uint32_t i = 0; i < nsrc; ++i)
            f.addfile(ident(2 * i + 1, idlen(true)), 10);
        f.build();
        unsigned char* d = f.block(f.at.root);
        std::vector<uint32_t> at;
        for (uint32_t p = 0; p < f.at.rootlen;) {
            if (d[p] == 0) {
                p += S - p % S;
                continue;
            }
            at.push_back(p);
            p += d[p];
        }
        if (std::string(c.source) == "unordered")
            unorder(d, at);
        if (std::string(c.source) == "gap")
            for (size_t k = at.size(); k-- > 2;)
                if (rnd() % 8 == 0)
                    opengap(d, at, k, S);

        refdir ref(S, L);
        if (intonew) {
            ref.load(std::string(1, '\0'), 34, 0);
            ref.load(std::string(1, '\1'), 34, 34);
            ref.blocks = S / L; // one sector
        } else {
            ref.blocks = (f.at.rootlen + S - 1) / S * S / L;
            for (uint32_t p = 0; p < f.at.rootlen;) {
                if (d[p] == 0) {
                    p += S - p % S;
                    continue;
                }
                ref.load(std::string(reinterpret_cast<const char*>(d + p + dr_id), d[p + dr_lenfi]),
                         d[p], p);
                p += d[p];
            }
        }

        openiso img(f.img, S);
        ASSERT_TRUE(img.get());
        editableimg::dir* target = intonew ? img->root()->adddir("NEW", "2026-12-22T00:00:00Z")
                                           : img->root();
        editableimg::dir* other = img->root()->adddir("OTHER", "2026-12-22T00:00:00Z");
        ASSERT_TRUE(target && other);
        if (!intonew)
            ref.add("OTHER");
        std::vector<uint32_t> order;
        for (uint32_t i = 0; i < nadd; ++i)
            order.push_back(2 * i);
        if (round % 3 == 1)
            std::reverse(order.begin(), order.end());
        if (round % 3 == 2)
            std::shuffle(order.begin(), order.end(), rnd);
        memsrc content(std::vector<unsigned char>(100, 'c'));
        for (uint32_t n : order) {
            const std::string id = ident(n, idlen(false));
            // Now and then a directory instead of a file, an addition to
            // another directory, or a read that lays out what is pending.
            const uint32_t what = rnd() % 32;
            if (what == 0) {
                ASSERT_TRUE(target->adddir(id.substr(0, id.size() - 2).c_str(),
                                           "2026-12-22T00:00:00Z")) << id;
                ref.add(id.substr(0, id.size() - 2));
                continue;
            }
            ASSERT_TRUE(target->addfile(id.c_str(), "2026-12-22T00:00:00Z", &content)) << id;
            ref.add(id);
            if (what == 1) {
                ASSERT_TRUE(other->addfile(id.c_str(), "2026-12-22T00:00:00Z", &content));
            }
            if (what == 2) {
                ASSERT_EQ(img.read(0, 1).size(), L);
            }
        }
        // Where the directory lies in the served image.
        std::vector<unsigned char> pvd = img.read(16u * S / L, 1);
        ASSERT_EQ(pvd.size(), L);
        uint32_t lb = rd32le(&pvd[156 + dr_extent]), len = rd32le(&pvd[156 + dr_datalen]);
        if (intonew) {
            ASSERT_TRUE(findrec(img, lb, len, S, "NEW", &lb, &len));
        }
        EXPECT_EQ(len, ref.blocks * L);
        const std::vector<refrec> got = walk(img, lb, len, S);
        ASSERT_EQ(got.size(), ref.recs.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].id, ref.recs[i].id) << i;
            EXPECT_EQ(got[i].pos, ref.recs[i].pos) << got[i].id;
        }
    }
}
