/*
 * Checks the kz::path string helpers against tables of literal inputs and results; each table row
 * streams its input into the failure message, since the rows share one assertion.
 */
#include <gtest/gtest.h>

#include "common/PathString.h"

namespace {

TEST(PathString, LastPathComponent) {
    struct Case {
        const char* path;
        const char* expected;
    };
    // Trailing slashes are ignored, so "a//" gives "a", but a path of slashes alone gives "/" and
    // not "".
    const Case cases[] = {
        {"/usr/bin/sleep", "sleep"}, {"sleep", "sleep"},     {"/tmp/", "tmp"}, {"a//", "a"},
        {"/", "/"},                  {"///", "/"},           {"", ""},         {"kworker/0:1", "0:1"},
        {"/a b/c d", "c d"},         {"./x", "x"},
    };
    for (const auto& c : cases) EXPECT_EQ(kz::path::lastPathComponent(c.path), c.expected) << c.path;
}

// The splitting and joining the backends share (a root's relative paths, sysfs links, tool paths).
TEST(PathString, ParentLeadingSlashesAndJoin) {
    // "/a" and "a" both give "", so the result can't tell a parent that is the root from no
    // parent.
    const std::pair<const char*, const char*> parents[] = {
        {"a/b/c", "a/b"}, {"a/b/", "a"}, {"/a", ""}, {"a", ""}, {"", ""}, {"/", ""}, {"../../devices/x", "../../devices"},
    };
    for (const auto& [path, parent] : parents) EXPECT_EQ(kz::path::parentPath(path), parent) << path;

    // Only the leading run goes: "//x/" keeps its last slash.
    const std::pair<const char*, const char*> relative[] = {
        {"/proc/stat", "proc/stat"}, {"//x/", "x/"}, {"proc", "proc"}, {"/", ""}, {"", ""},
    };
    for (const auto& [path, rest] : relative) EXPECT_EQ(kz::path::withoutLeadingSlashes(path), rest) << path;

    EXPECT_EQ(kz::path::joinPath("/", "dev/sda"), "/dev/sda");
    EXPECT_EQ(kz::path::joinPath("/srv/machine", "dev/sda"), "/srv/machine/dev/sda");
    EXPECT_EQ(kz::path::joinPath("/srv/machine//", "dev/sda"), "/srv/machine/dev/sda");
    // An empty root joins like "/", so the result is still absolute.
    EXPECT_EQ(kz::path::joinPath("", "usr/share/misc/pci.ids"), "/usr/share/misc/pci.ids");
    EXPECT_EQ(kz::path::joinPath("//", "etc"), "/etc");
}

TEST(PathString, AbsolutePath) {
    EXPECT_TRUE(kz::path::isAbsolutePath("/usr/bin/sleep"));
    EXPECT_TRUE(kz::path::isAbsolutePath("/"));
    // A leading tilde counts as absolute though nothing is expanded here.
    EXPECT_TRUE(kz::path::isAbsolutePath("~/bin/tool"));
    EXPECT_FALSE(kz::path::isAbsolutePath("sleep"));
    EXPECT_FALSE(kz::path::isAbsolutePath("bin/sleep"));
    EXPECT_FALSE(kz::path::isAbsolutePath(""));
    // Leading blanks are not skipped.
    EXPECT_FALSE(kz::path::isAbsolutePath(" /x"));
}

}  // namespace
