// What the fleet options and the machine API take as names: the paths of
// a machine's files (never leaving its directory), the sources given on the
// command line or in a sources file, and an edits file's source line.
#include "machinestore.h"
#include "plan.h"
#include "sources.h"

#include <CLI/CLI.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

TEST(FleetNames, FilePathsStayInsideTheMachine)
{
    const std::string long_name(513, 'a');
    const struct {
        const char* path;
        bool taken;
    } cases[] = {
        {"ks.cfg", true},          {"nocloud/user-data", true}, {"a+b_c-d.e", true},
        {"a/b/c/d/e/f/g/h/i/j/k/l/m/n/o/p", true},
        {"", false},               {".", false},                {"..", false},
        {"../x", false},           {"a/../b", false},           {"a/./b", false},
        {"/etc/passwd", false},    {"a//b", false},             {"a/", false},
        {".hidden", false},        {"a/.b", false},             {"a b", false},
        {"a%2Fb", false},          {"a\\b", false},             {"a/b/c/d/e/f/g/h/i/j/k/l/m/n/o/p/q", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(editiso::valid_file_path(c.path), c.taken) << "'" << c.path << "'";
    EXPECT_FALSE(editiso::valid_file_path(long_name));
}

TEST(FleetNames, SourcesFromOptionsAndFile)
{
    editiso::source_def d;
    EXPECT_EQ(editiso::parse_source("deb=/srv/debian.iso", &d), "");
    EXPECT_EQ(d.name, "deb");
    EXPECT_EQ(d.path, "/srv/debian.iso");
    EXPECT_EQ(editiso::parse_source("up=https://h/x.iso?a=b", &d), "");
    EXPECT_EQ(d.path, "https://h/x.iso?a=b"); // only the first '=' splits
    for (const char* bad : {"deb", "=x.iso", "deb=", "../deb=x.iso", ".deb=x.iso", "a/b=x.iso", "a b=x"})
        EXPECT_NE(editiso::parse_source(bad, &d), "") << bad;

    char tmpl[] = "/tmp/editiso-sources.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string file = std::string(tmpl) + "/sources";
    std::ofstream(file) << "# comment\n\n  a = a.iso \nb=/abs/b.iso\nc=http://h/c.iso\n";
    std::vector<editiso::source_def> list;
    EXPECT_EQ(editiso::read_sources_file(file, &list), "");
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].name, "a");
    EXPECT_EQ(list[0].path, std::string(tmpl) + "/a.iso"); // from the file's directory
    EXPECT_EQ(list[1].path, "/abs/b.iso");
    EXPECT_EQ(list[2].path, "http://h/c.iso");
    EXPECT_EQ(editiso::check_sources(list), "");
    list.push_back(list[0]);
    EXPECT_NE(editiso::check_sources(list).find("named twice"), std::string::npos);
    EXPECT_NE(editiso::check_sources({}), "");
    std::ofstream(file) << "a=a.iso\nnot a source\n";
    EXPECT_EQ(editiso::read_sources_file(file, &list).find(file + ":2: "), 0u);
    EXPECT_NE(editiso::read_sources_file(file + ".none", &list), "");
    unlink(file.c_str());
    rmdir(tmpl);
}

TEST(FleetNames, EditsNameOneSource)
{
    editiso::plan p;
    editiso::read_edits_text("# x\nsource deb\nmkdir /a\n", "e", "base/", p);
    EXPECT_EQ(p.source, "deb");
    ASSERT_EQ(p.edits.size(), 1u);
    editiso::plan q;
    editiso::read_edits_text("--source=deb\nadd /k=k.cfg\n", "e", "base/", q);
    EXPECT_EQ(q.source, "deb");
    EXPECT_EQ(q.edits.at(0).local, "base/k.cfg");
    // What edits_line writes reads back as the same edit.
    editiso::plan r;
    editiso::read_edits_text(editiso::edits_line(q.edits.at(0)) + "\n", "e", "", r);
    EXPECT_EQ(r.edits.at(0).path, "/k");
    EXPECT_EQ(r.edits.at(0).local, "base/k.cfg");
    for (const char* bad : {"source a\nsource b\n", "source\n", "source a b\n"}) {
        editiso::plan b;
        EXPECT_THROW(editiso::read_edits_text(bad, "e", "", b), CLI::ParseError) << bad;
    }
}

} // namespace
