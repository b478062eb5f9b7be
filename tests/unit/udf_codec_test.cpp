// The UDF layer's field codecs: the descriptor tag (CRC-ITU, checksum,
// location), OSTA compressed unicode, timestamps, allocation descriptors
// and the splitting of data into extents below 2^30 bytes.
#include "udf/ad.h"
#include "udf/dstring.h"
#include "udf/edit.h"
#include "udf/tag.h"
#include "udf/timestamp.h"

#include <gtest/gtest.h>
#include <string.h>
#include <string>
#include <vector>

namespace {

using namespace dravik::udf;

TEST(UdfTag, CrcItuOfTheCheckString)
{
    // CRC-ITU (x^16 + x^12 + x^5 + 1, initial 0, unreflected) of
    // "123456789" is 0x31C3; of nothing, 0.
    const char* s = "123456789";
    EXPECT_EQ(crcitu(reinterpret_cast<const byte*>(s), 9), 0x31C3);
    EXPECT_EQ(crcitu(reinterpret_cast<const byte*>(s), 0), 0);
}

TEST(UdfTag, SealedTagPassesAndEachDamageIsNamed)
{
    // One 512-byte descriptor is sealed once as the good case. Its first 16 bytes are the tag and
    // the rest a varied body, so the CRC has something other than zeros to cover.
    std::vector<byte> d(512, 0);
    put16(&d[tag::ident], tag::pd);
    put16(&d[tag::version], 2);
    for (size_t k = 16; k < d.size(); ++k)
        d[k] = byte(k * 7);
    // 496 is 512 - 16, so the CRC reaches the last byte of the block. The body must be filled
    // before this call, since a later change would no longer match the CRC.
    sealtag(d.data(), 300, 496);
    EXPECT_EQ(get32(&d[tag::location]), 300u);
    EXPECT_EQ(checktag(d.data(), d.size(), tag::pd, 300), nullptr);
    // An expected kind of 0 accepts whatever kind the tag carries. Most rows below pass 0 so that
    // the kind check cannot answer before the check they aim at.
    EXPECT_EQ(checktag(d.data(), d.size(), 0, 300), nullptr);

    // Each row breaks one thing: the serial byte lies in the tag and upsets only its checksum,
    // byte 511 lies in the body and upsets only the CRC, and a CRC length of 497 ends at 16 + 497
    // = 513, one past the block. The kind and location rows leave the bytes alone and change what
    // is expected.
    struct damage {
        const char* name;
        void (*apply)(std::vector<byte>*);
        uint16_t id;
        uint32_t loc;
        const char* why;
    } table[] = {
        {"kind", [](std::vector<byte>*) {}, tag::lvd, 300,
         "a descriptor is not of the kind expected there"},
        {"checksum", [](std::vector<byte>* p) { (*p)[tag::serial] ^= 1; }, 0, 300,
         "a descriptor tag fails its checksum"},
        {"crc", [](std::vector<byte>* p) { (*p)[511] ^= 1; }, 0, 300, "a descriptor fails its CRC"},
        {"crclen", [](std::vector<byte>* p) { sealtag(p->data(), 300, 497); }, 0, 300,
         "a descriptor's CRC length reaches past its block"},
        {"location", [](std::vector<byte>*) {}, 0, 301,
         "a descriptor tag names another location than its own"},
    };
    for (const damage& t : table) {
        // A fresh copy for each row keeps one damage from hiding the next.
        std::vector<byte> c = d;
        t.apply(&c);
        const char* why = checktag(c.data(), c.size(), t.id, t.loc);
        ASSERT_NE(why, nullptr) << t.name;
        EXPECT_STREQ(why, t.why) << t.name;
    }
}

TEST(UdfName, Cs0FormsBothWays)
{
    struct row {
        const char* utf8;
        // The first byte gives the width: 8 for one byte per character, 16 for two bytes, high
        // byte first. One wide character widens the whole name, so U+00FC beside U+4E2D becomes 00
        // FC 4E 2D. That form holds a zero byte, hence the explicit length 5.
        std::string cs0;
    } table[] = {
        {"autounattend.xml", std::string("\x08" "autounattend.xml")},
        {"caf\xc3\xa9", std::string("\x08" "caf\xe9")},
        {"\xc3\xbc\xe4\xb8\xad", std::string("\x10\x00\xfc\x4e\x2d", 5)},
        {"\xe2\x82\xac", std::string("\x10\x20\xac", 3)},
    };
    for (const row& r : table) {
        std::string out, back;
        ASSERT_TRUE(cs0encode(r.utf8, &out)) << r.utf8;
        EXPECT_EQ(out, r.cs0) << r.utf8;
        ASSERT_TRUE(cs0decode(reinterpret_cast<const byte*>(out.data()), out.size(), &back));
        EXPECT_EQ(back, r.utf8);
    }
    // Not UTF-8 of the Basic Multilingual Plane: a stray continuation, a
    // truncated form, an overlong one, a surrogate, a 4-byte character.
    for (const char* bad : {"\x80", "a\xc3", "\xc0\x80", "\xed\xa0\x80", "\xf0\x9f\x98\x80"}) {
        std::string out;
        EXPECT_FALSE(cs0encode(bad, &out)) << bad;
    }
    std::string s;
    // Three bytes after the 16 cannot be split into two-byte characters.
    const byte odd[] = {16, 0, 'a', 0};
    EXPECT_FALSE(cs0decode(odd, sizeof odd, &s));
    const byte unknown[] = {7, 'a'};
    EXPECT_FALSE(cs0decode(unknown, sizeof unknown, &s));
    // 254 is read as 8 is, one byte per character.
    const byte deleted[] = {254, 'a'};
    EXPECT_TRUE(cs0decode(deleted, sizeof deleted, &s));
    EXPECT_EQ(s, "a");
    // The last byte of the field is the used length and counts the leading 8: 1 + 3 characters =
    // 4.
    byte field[8] = {8, 'v', 'o', 'l', 0, 0, 0, 4};
    EXPECT_TRUE(dstringdecode(field, sizeof field, &s));
    EXPECT_EQ(s, "vol");
    field[7] = 8; // the used length past the field
    EXPECT_FALSE(dstringdecode(field, sizeof field, &s));
}

TEST(UdfTime, RoundTripAndSoundness)
{
    // Two-byte fields are stored low byte first: EA 07 is 0x07EA = 2026. In 0x103C the top four
    // bits are the type, 1, and the low twelve the zone offset, 0x03C = 60 minutes.
    const byte raw[12] = {0x3C, 0x10, 0xEA, 0x07, 12, 31, 23, 59, 58, 99, 98, 97};
    const timestamp t = timestamp::read(raw);
    EXPECT_EQ(t.yr, 2026);
    EXPECT_EQ(t.tz, 0x103C);
    EXPECT_TRUE(t.sound());
    byte out[12];
    t.write(out);
    EXPECT_EQ(memcmp(out, raw, 12), 0);
    timestamp bad = t;
    bad.mon = 13;
    EXPECT_FALSE(bad.sound());
    bad = t;
    // Offsets end at 1440 minutes, a full day, so 1441 is the first one refused.
    bad.tz = 0x1000 | 1441;
    EXPECT_FALSE(bad.sound());
    // The offset is a signed 12-bit number: 0x1000 - 2047 = 0x801, which stands for -2047 and is
    // accepted although it is far outside the day's range.
    bad.tz = 0x1000 | (0x1000 - 2047); // unspecified zone
    EXPECT_TRUE(bad.sound());
}

TEST(UdfAd, EachFormWritesBackWhatItRead)
{
    extent e = {};
    // The top two bits hold the type and the low 30 the byte count: 0x7FFFF800 gives type 1 and
    // 0x3FFFF800 bytes.
    e.len = 0x7FFFF800; // type 1, allocated and not recorded
    e.pos = 123456;
    e.part = 3;
    for (byte k = 0; k < 6; ++k)
        e.iu[k] = byte(k + 1);
    EXPECT_EQ(e.type(), extent::allocated);
    EXPECT_EQ(e.bytes(), 0x3FFFF800u);
    byte buf[16];
    const adform* l = adformof(ad_long);
    ASSERT_NE(l, nullptr);
    l->write(e, buf);
    const extent r = l->read(buf);
    EXPECT_EQ(r.len, e.len);
    EXPECT_EQ(r.pos, e.pos);
    EXPECT_EQ(r.part, e.part);
    EXPECT_EQ(memcmp(r.iu, e.iu, 6), 0);
    const adform* s = adformof(ad_short);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->size(), 8u);
    s->write(e, buf);
    EXPECT_EQ(get32(buf), e.len);
    EXPECT_EQ(get32(buf + 4), e.pos);
    // The short form has no partition field, so the 3 set above is not carried and the part reads
    // as 0.
    EXPECT_EQ(s->read(buf).part, 0);
    EXPECT_EQ(adformof(ad_ext), nullptr);
    EXPECT_EQ(adformof(ad_inicb), nullptr);
}

TEST(UdfAd, DataOf1GiBAndMoreIsSplitBelow2To30)
{
    // The largest multiple of 2048 below 2^30, that is 2^30 - 2048. An extent's length has 30
    // bits, and a run that is followed by another must fill its blocks.
    const uint32_t L = 2048, most = 0x3FFFF800;
    struct row {
        uint64_t size;
        size_t runs;
    } table[] = {{1, 1}, {most, 1}, {most + uint64_t(1), 2}, {uint64_t(1) << 30, 2},
                 {uint64_t(4608) << 20, 5}, {0, 0}};
    // Exactly 2^30 bytes needs two runs, the second of 2048 bytes; no data gives no runs.
    for (const row& r : table) {
        const std::vector<dravik::udf::placed> p = splitdata(1000, r.size, L);
        ASSERT_EQ(p.size(), r.runs) << r.size;
        uint64_t sum = 0;
        uint32_t lb = 1000;
        for (size_t k = 0; k < p.size(); ++k) {
            EXPECT_LT(p[k].bytes, 1u << 30);
            EXPECT_EQ(p[k].lb, lb);
            // Only the last run may end inside a block.
            if (k + 1 < p.size()) {
                EXPECT_EQ(p[k].bytes % L, 0u);
            }
            // Rounding up gives the blocks a run occupies, and the next must start right after
            // them: a full run takes 524287 blocks, so the second starts at 525287.
            lb += (p[k].bytes + L - 1) / L;
            sum += p[k].bytes;
        }
        EXPECT_EQ(sum, r.size);
    }
}

} // namespace
