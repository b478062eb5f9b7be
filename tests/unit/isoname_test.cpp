// Names and ISO 9660 identifiers: the name readers show, the level 1 test,
// the names a host may give, and the making of fresh identifiers.
#include "iso/isoname.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace dravik;

namespace {

TEST(isoname, plainname)
{
    const struct {
        const char* id;
        const char* name;
    } cases[] = {
        {"README.TXT;1", "README.TXT"}, {"README.;1", "README"}, {"README.", "README"},
        {"BOOT", "BOOT"},               {"A.B.C;12", "A.B.C"},   {"x.txt;1", "x.txt"},
        {".;1", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.name, plainname(c.id)) << c.id;
}

TEST(isoname, fitslevel1)
{
    const struct {
        const char* id;
        bool dir, fits;
    } cases[] = {
        {"README.TXT;1", false, true},  {"ABCDEFGH.ABC;1", false, true},
        {"ABCDEFGHI.TXT;1", false, false}, {"A.ABCD;1", false, false},
        {"readme.txt;1", false, false}, {"A-B.TXT;1", false, false},
        {"A.B.C;1", false, false},      {"NOEXT;1", false, true},
        {"A.TXT;10", false, false},     {"A.TXT", false, true},
        {"BOOT", true, true},           {"ABCDEFGHI", true, false},
        {"BO.OT", true, false},         {"boot", true, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.fits, fitslevel1(c.id, c.dir)) << c.id;
    EXPECT_TRUE(fitslevel1(std::string(1, '\0'), true));
    EXPECT_TRUE(fitslevel1(std::string(1, '\1'), true));
}

TEST(isoname, validname)
{
    EXPECT_TRUE(validname("ks.cfg"));
    EXPECT_TRUE(validname(std::string(255, 'a')));
    EXPECT_FALSE(validname(std::string(256, 'a')));
    EXPECT_FALSE(validname(""));
    EXPECT_FALSE(validname("."));
    EXPECT_FALSE(validname(".."));
    EXPECT_FALSE(validname("a/b"));
    EXPECT_FALSE(validname(std::string("a\0b", 3)));
    EXPECT_TRUE(validname("..."));
}

TEST(isoname, makeid)
{
    // Level 1 identifiers are 8.3 d-characters; above it, up to 30
    // characters for a file and 31 for a directory.
    const struct {
        const char* name;
        bool dir, level1;
        const char* id;
    } cases[] = {
        {"ks.cfg", false, true, "KS.CFG;1"},
        {"README", false, true, "README.;1"},
        {"new-file-with-a-long-name.txt", false, true, "NEW_FILE.TXT;1"},
        {"new-file-with-a-long-name.txt", false, false, "NEW_FILE_WITH_A_LONG_NAME.TXT;1"},
        {"archive.tar.gz", false, true, "ARCHIVE_.GZ;1"},
        {"x.config", false, true, "X.CON;1"},
        {".bashrc", false, true, ".BAS;1"},
        {"linux-image-6.1.0-13-amd64_6.1.55-1_amd64.deb", false, false,
         "LINUX_IMAGE_6_1_0_13_AMD64_.DEB;1"}, // 27 + 3
        {"grub", true, true, "GRUB"},
        {"Pool.Extras", true, true, "POOL_EXT"},
        {"a-very-long-directory-name-indeed-yes", true, false, "A_VERY_LONG_DIRECTORY_NAME_INDE"},
        {"\xc3\xa9t\xc3\xa9", true, true, "__T__"},
        {".", true, true, "_"},
    };
    const auto none = [](const std::string&) { return false; };
    for (const auto& c : cases) {
        const std::string id = makeid(c.name, c.dir, c.level1, none);
        EXPECT_EQ(c.id, id) << c.name;
        EXPECT_TRUE(!c.level1 || fitslevel1(id, c.dir)) << id;
    }
}

TEST(isoname, makeidsuffixes)
{
    // Each collision takes the next suffix, the name shortened to make
    // room; a level with no room left for a suffix is refused.
    std::set<std::string> taken;
    const auto istaken = [&taken](const std::string& p) { return taken.count(p) != 0; };
    const char* const want[] = {"LONGNAME.TXT;1", "LONGNA_1.TXT;1", "LONGNA_2.TXT;1"};
    for (const char* w : want) {
        const std::string id = makeid("longname.txt", false, true, istaken);
        EXPECT_EQ(w, id);
        taken.insert(plainname(id));
    }
    for (int i = 3; i < 10; ++i)
        taken.insert(plainname(makeid("longname.txt", false, true, istaken)));
    EXPECT_EQ("LONGN_10.TXT;1", makeid("longname.txt", false, true, istaken));
    const auto all = [](const std::string&) { return true; };
    EXPECT_THROW(makeid("a", true, true, all), std::invalid_argument);
}

} // namespace
