// This machine's CPU clocks, load average, swap areas and login sessions, held to what other
// readers of the same facts say.

#include <gtest/gtest.h>

#include <KZSystemMonitoring/KZCPUFrequency.h>
#include <KZSystemMonitoring/KZLoadAverage.h>
#include <KZSystemMonitoring/KZLoggedInUsers.h>
#include <KZSystemMonitoring/KZSwapUsage.h>

#include <stdlib.h>
#include <unistd.h>
#include <utmpx.h>

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

TEST(SystemFactsLive, LoadAverageIsAMeanCountOfTasks) {
    const auto load = KZLoadAverage::collectLoadAverageData();
    ASSERT_NE(load, nullptr);  // every Linux machine has /proc/loadavg
    EXPECT_GE(load->oneMinuteLoad(), 0);
    EXPECT_GE(load->fiveMinuteLoad(), 0);
    EXPECT_GE(load->fifteenMinuteLoad(), 0);
    double libc[3];
    ASSERT_EQ(getloadavg(libc, 3), 3);
    ASSERT_TRUE(load->runnableTasks() && load->totalTasks());
    EXPECT_GE(*load->runnableTasks(), 1u);  // this test runs
    EXPECT_LE(*load->runnableTasks(), *load->totalTasks());
}

TEST(SystemFactsLive, MeanFrequencyLiesBetweenTheSlowestAndFastestCpu) {
    const auto data = KZCPUFrequency::collectCPUFrequencyData();
    if (!data) GTEST_SKIP() << "this machine tells no CPU clock (no cpufreq, no cpu MHz in /proc/cpuinfo)";
    ASSERT_FALSE(data->processors().empty());
    std::uint64_t slowest = UINT64_MAX, fastest = 0;
    std::set<std::uint32_t> ids;
    for (const auto& p : data->processors()) {
        slowest = std::min(slowest, p->currentFrequency());
        fastest = std::max(fastest, p->currentFrequency());
        EXPECT_TRUE(ids.insert(p->processorId()).second) << "cpu" << p->processorId() << " twice";
        if (p->minimumFrequency()) {
            EXPECT_LE(*p->minimumFrequency(), *p->maximumFrequency());
        }
    }
    EXPECT_GE(data->meanFrequency(), static_cast<double>(slowest));
    EXPECT_LE(data->meanFrequency(), static_cast<double>(fastest));
    EXPECT_LE(data->processors().size(), static_cast<std::size_t>(sysconf(_SC_NPROCESSORS_CONF)));
}

TEST(SystemFactsLive, SwapAreasAreThoseSwaponLists) {
    const auto swap = KZSwapUsage::collectSwapUsageData();
    ASSERT_NE(swap, nullptr);
    // /proc/swaps has one line per area after its header: counted apart from the parser.
    std::ifstream file("/proc/swaps");
    std::string line;
    std::size_t lines = 0;
    while (std::getline(file, line)) ++lines;
    ASSERT_GE(lines, 1u);
    EXPECT_EQ(swap->devices().size(), lines - 1);
    for (const auto& d : swap->devices()) EXPECT_LE(d->used(), d->size()) << d->path();
    EXPECT_TRUE(swap->swappedIn().has_value());
}

// The sessions getutxent(3) gives for the C library's own file.
std::vector<std::string> sessionsOfTheCLibrary() {
    std::vector<std::string> users;
    setutxent();
    while (const struct utmpx* r = getutxent())
        if (r->ut_type == USER_PROCESS && r->ut_user[0] != '\0') users.emplace_back(r->ut_user, strnlen(r->ut_user, sizeof r->ut_user));
    endutxent();
    return users;
}

TEST(SystemFactsLive, SessionsAreThoseOfTheCLibraryAndWho) {
    const auto data = KZLoggedInUsers::collectLoggedInUsersData();
    ASSERT_NE(data, nullptr);
    if (access(_PATH_UTMPX, F_OK) != 0) {
        EXPECT_TRUE(data->sessions().empty());
        GTEST_SKIP() << _PATH_UTMPX << " does not exist: nobody is recorded as logged in";
    }
    // Logins and logouts may come between two readings: compare only when two C library readings
    // around ours agree.
    for (int attempt = 0; attempt < 20; ++attempt) {
        const auto before = sessionsOfTheCLibrary();
        const auto ours = KZLoggedInUsers::collectLoggedInUsersData();
        const auto after = sessionsOfTheCLibrary();
        if (before != after || !ours) continue;
        std::vector<std::string> names;
        for (const auto& s : ours->sessions()) names.push_back(s->userName());
        EXPECT_EQ(names, before);
        // who leaves out sessions whose process is gone; with every recorded process alive its
        // count is the same.
        bool allAlive = true;
        for (const auto& s : ours->sessions()) allAlive = allAlive && (kill(s->processIdentifier(), 0) == 0 || errno == EPERM);
        if (!allAlive) return;
        FILE* who = popen("who | wc -l", "r");
        ASSERT_NE(who, nullptr);
        unsigned long count = 0;
        EXPECT_EQ(fscanf(who, "%lu", &count), 1);
        pclose(who);
        EXPECT_EQ(count, ours->sessions().size());
        return;
    }
    GTEST_SKIP() << "the sessions kept changing";
}

}  // namespace
