#include <gtest/gtest.h>

#include "common/PathString.h"

namespace {

TEST(PathString, LastPathComponent) {
    struct Case {
        const char* path;
        const char* expected;
    };
    const Case cases[] = {
        {"/usr/bin/sleep", "sleep"}, {"sleep", "sleep"},     {"/tmp/", "tmp"}, {"a//", "a"},
        {"/", "/"},                  {"///", "/"},           {"", ""},         {"kworker/0:1", "0:1"},
        {"/a b/c d", "c d"},         {"./x", "x"},
    };
    for (const auto& c : cases) EXPECT_EQ(kz::path::lastPathComponent(c.path), c.expected) << c.path;
}

TEST(PathString, AbsolutePath) {
    EXPECT_TRUE(kz::path::isAbsolutePath("/usr/bin/sleep"));
    EXPECT_TRUE(kz::path::isAbsolutePath("/"));
    EXPECT_TRUE(kz::path::isAbsolutePath("~/bin/tool"));
    EXPECT_FALSE(kz::path::isAbsolutePath("sleep"));
    EXPECT_FALSE(kz::path::isAbsolutePath("bin/sleep"));
    EXPECT_FALSE(kz::path::isAbsolutePath(""));
    EXPECT_FALSE(kz::path::isAbsolutePath(" /x"));
}

}  // namespace
