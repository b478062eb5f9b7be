#include "iso/codec.h"

#include <gtest/gtest.h>
#include <vector>

using namespace dravik;

TEST(codec, writesbothbyteorders)
{
    byte b[8] = {};
    wr32both(0x12345678u, b);
    EXPECT_EQ(std::vector<byte>(b, b + 8), (std::vector<byte>{0x78, 0x56, 0x34, 0x12, 0x12, 0x34, 0x56, 0x78}));
    wr16both(1, b);
    EXPECT_EQ(std::vector<byte>(b, b + 4), (std::vector<byte>{0x01, 0x00, 0x00, 0x01}));
    wr16be(0x0102, b);
    EXPECT_EQ(b[0], 1);
    EXPECT_EQ(b[1], 2);
}

TEST(codec, readsattheleastaligned)
{
    byte b[9] = {0xFF, 0x00, 0x08, 0x00, 0x00, 0x00, 0x13, 0x00, 0x00};
    EXPECT_EQ(rd16le(b + 1), 2048);
    EXPECT_EQ(rd32be(b + 3), 0x13u);
    EXPECT_EQ(rd32le(b + 3), 0x13000000u);
    // The little-endian half governs a both-byte-order field.
    byte both[8];
    wr32le(7, both);
    wr32be(9, both + 4);
    EXPECT_EQ(rd32le(both), 7u);
}

TEST(codec, standardidentifier)
{
    const byte ok[] = {'C', 'D', '0', '0', '1'};
    const byte nul[] = {'C', 'D', '0', '0', 0};
    const byte lower[] = {'c', 'd', '0', '0', '1'};
    EXPECT_TRUE(iscd001(ok));
    EXPECT_FALSE(iscd001(nul));
    EXPECT_FALSE(iscd001(lower));
}

TEST(codec, roundeven)
{
    const uint32_t cases[][2] = {{0, 0}, {1, 2}, {34, 34}, {255, 256}};
    for (auto& c : cases)
        EXPECT_EQ(roundeven(c[0]), c[1]) << c[0];
}
