// The library never ends its host over what a file or a failed allocation does inside a lookup:
// what cannot be read or had is an absent answer, never a signal or an exit.
//
// This executable replaces the global operator new so that a test can make every allocation of
// its own thread fail from the Nth on, as when the address space runs out (ulimit -v). Unarmed,
// it is malloc and free.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

#include "platform/linux/RootDir.h"
#include "platform/linux/network/IdNames.h"

namespace {

// Allocations left before they fail; -1: none fails. Per thread, so gtest's own threads (none
// here) and other tests are never touched.
thread_local std::int64_t allocationsLeft = -1;
thread_local bool allocationFailed = false;

void* allocate(std::size_t size) noexcept {
    if (allocationsLeft == 0) {
        allocationFailed = true;
        return nullptr;
    }
    if (allocationsLeft > 0) --allocationsLeft;
    return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

void* operator new(std::size_t size) {
    if (void* p = allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (void* p = allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

namespace lb = kz::platform::linux_backend;
namespace net = lb::net;

const std::string kFixtures = std::string(KZ_FIXTURES_DIR) + "/linux/";

// Arms the failure for the scope's allocations from the given count on; failed() tells whether
// one was refused.
struct FailingAllocations {
    explicit FailingAllocations(std::int64_t after) {
        allocationFailed = false;
        allocationsLeft = after;
    }
    ~FailingAllocations() { allocationsLeft = -1; }
    bool failed() const { return allocationFailed; }
};

// A pci.ids with lines libpci refuses (its loader stops at the first with "Syntax error" and
// calls its error callback, which the backend once made abort): every line that is well formed
// still names its id, and the others are skipped.
TEST(DependencyFailures, AMalformedPciDatabaseNamesWhatItCanInsteadOfEndingTheHost) {
    const lb::RootDir root(kFixtures + "pci-ids-malformed");
    net::IdNames names(root);
    EXPECT_EQ(names.pci(0x8086, 0x15bc), (net::DeviceNames{"Intel Corporation", "Ethernet Connection (7) I219-V"}));
    EXPECT_EQ(names.pci(0x8086, 0x15b8), (net::DeviceNames{"Intel Corporation", "Ethernet Connection (2) I219-V"}));
    EXPECT_EQ(names.pci(0x1af4, 0x1000), (net::DeviceNames{"Red Hat, Inc.", "Virtio network device"}));
    EXPECT_EQ(names.pci(0x1af4, 0x1041), (net::DeviceNames{"Red Hat, Inc.", std::nullopt}));  // no name
    EXPECT_EQ(names.pci(0x0002, 0x0000), net::DeviceNames{});  // the class section names no vendor
}

// Every allocation of a first lookup fails in turn, from the first to the last the lookup makes,
// with all after it failing too. Each lookup must return (no exception, no signal) with the full
// names or none, and the next lookup, with memory back, loads the database and names the id.
TEST(DependencyFailures, AllocationsFailingAnywhereInANameLookupGiveAbsentNamesAndTheNextLookupRetries) {
    const lb::RootDir root(kFixtures + "network-desktop");
    struct Case {
        const char* name;
        net::DeviceNames (net::IdNames::*lookup)(std::uint16_t, std::uint16_t);
        std::uint16_t vendor, device;
        net::DeviceNames full;
    };
    const Case cases[] = {
        {"pci", &net::IdNames::pci, 0x8086, 0x15bc, {"Intel Corporation", "Ethernet Connection (7) I219-V"}},
        {"usb", &net::IdNames::usb, 0x0bda, 0x8153, {"Realtek Semiconductor Corp.", "RTL8153 Gigabit Ethernet Adapter"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int failures = 0;
        for (std::int64_t after = 0; after < 100000; ++after) {
            net::IdNames names(root);
            net::DeviceNames got;
            bool threw = false, failed = false;
            {
                FailingAllocations failing(after);
                try {
                    got = (names.*c.lookup)(c.vendor, c.device);
                } catch (...) {
                    threw = true;
                }
                failed = failing.failed();
            }
            ASSERT_FALSE(threw) << "allocation " << after << " failed";
            if (!failed) {
                EXPECT_EQ(got, c.full) << "no allocation failed";
                break;
            }
            ++failures;
            EXPECT_TRUE(got == c.full || got == net::DeviceNames{}) << "allocation " << after << " failed";
            EXPECT_EQ((names.*c.lookup)(c.vendor, c.device), c.full) << "after allocation " << after << " failed";
        }
        EXPECT_GT(failures, 0);  // the lookup allocates, so the sweep did fail some
    }
}

}  // namespace
