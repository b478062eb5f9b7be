// Unit tests of one edit run across the mirrored trees (tree/mirrors.h):
// a refusal at any tree's check leaves every tree untouched, a failure at
// any step's apply takes back those applied before it, last first, and
// only an edit applied whole commits.
#include "tree/mirrors.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace dravik;

namespace {

typedef std::vector<std::string> eventlog;

// A tree that records what it is told in a log shared by all, as
// "check1", "apply2", "undo2", "commit3"; it refuses at its check, fails at
// its apply, or has no part in the edit, as it is made.
class faketree final : public mirrortree {
public:
    enum way { takes, refuses, fails, skips };
    faketree(int n, way w, eventlog* l) : id(std::to_string(n)), how(w), events(l) {}

    std::unique_ptr<mirrorstep> check(const mirroredit&) override
    {
        events->push_back("check" + id);
        if (how == refuses)
            throw std::invalid_argument("refused by " + id);
        if (how == skips)
            return nullptr;
        return std::unique_ptr<mirrorstep>(new step(this));
    }
    void keepfor(const dir_impl*, bool, mirrorkeeper&) const override {}

private:
    class step final : public mirrorstep {
    public:
        explicit step(const faketree* t) : tree(t) {}
        void apply(const mirroredit&) override
        {
            tree->events->push_back("apply" + tree->id);
            if (tree->how == fails)
                throw std::bad_alloc();
        }
        void undo() noexcept override { tree->events->push_back("undo" + tree->id); }
        void commit() noexcept override { tree->events->push_back("commit" + tree->id); }

    private:
        const faketree* tree;
    };

    std::string id;
    way how;
    eventlog* events;
};

struct runcase {
    const char* what;
    std::vector<faketree::way> trees;
    bool commit;  // commit once applied whole, else let the edit go
    eventlog expect;
};

mirroredit anedit()
{
    return mirroredit{mirroredit::addfile, nullptr, true, "a", nullptr, {}, "", nullptr, nullptr};
}

TEST(mirrors, EachEditIsInEveryTreeOrInNone)
{
    typedef faketree f;
    const runcase cases[] = {
        {"all take it, in list order", {f::takes, f::takes, f::takes}, true,
         {"check1", "check2", "check3", "apply1", "apply2", "apply3", "commit1", "commit2",
          "commit3"}},
        {"a tree with no part in it is left out", {f::takes, f::skips, f::takes}, true,
         {"check1", "check2", "check3", "apply1", "apply3", "commit1", "commit3"}},
        {"a refusal stops before anything applies", {f::takes, f::refuses, f::takes}, true,
         {"check1", "check2"}},
        {"a failed apply takes back those before it, last first", {f::takes, f::takes, f::fails},
         true, {"check1", "check2", "check3", "apply1", "apply2", "apply3", "undo2", "undo1"}},
        {"the first failing takes back nothing", {f::fails, f::takes}, true,
         {"check1", "check2", "apply1"}},
        {"an edit applied and never committed is undone when it goes", {f::takes, f::takes},
         false, {"check1", "check2", "apply1", "apply2", "undo2", "undo1"}},
    };
    for (const runcase& c : cases) {
        SCOPED_TRACE(c.what);
        eventlog events;
        std::vector<std::unique_ptr<faketree>> trees;
        mirrors list;
        for (size_t k = 0; k < c.trees.size(); ++k) {
            trees.emplace_back(new faketree(int(k + 1), c.trees[k], &events));
            list.add(trees.back().get());
        }
        {
            mirrors::edit e(&list, anedit());
            try {
                e.check();
                e.apply();
                if (c.commit)
                    e.commit();
            } catch (const std::exception&) {
            }
        }
        EXPECT_EQ(c.expect, events);
    }
}

} // namespace
