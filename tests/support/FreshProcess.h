#pragma once

// Runs a block in a freshly started copy of the test binary, for behaviour that depends on
// process-wide state such as the hardware caches: the child starts with every cache empty.
// Inside the block, KZ_CHECK records failures; the block passes when none was recorded.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#define KZ_IN_FRESH_PROCESS(...)                                                          \
    do {                                                                                  \
        GTEST_FLAG_SET(death_test_style, "threadsafe");                                   \
        EXPECT_EXIT(                                                                      \
            {                                                                             \
                int kzFailures = 0;                                                       \
                __VA_ARGS__;                                                              \
                std::fflush(stderr);                                                      \
                std::_Exit(kzFailures == 0 ? 0 : 1);                                      \
            },                                                                            \
            ::testing::ExitedWithCode(0), "");                                            \
    } while (0)

#define KZ_CHECK(condition)                                                                   \
    do {                                                                                      \
        if (!(condition)) {                                                                   \
            ++kzFailures;                                                                     \
            std::fprintf(stderr, "check failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__); \
        }                                                                                     \
    } while (0)
