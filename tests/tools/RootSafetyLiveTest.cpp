// A FIFO at this machine's /etc/resolv.conf: `net`, `store` and a scrape of `serve` answer at
// once, and SIGTERM still ends the exporter. The FIFO is bind-mounted over resolv.conf in a
// mount namespace of the command's own (unshare -m), which ends with it.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "ServeProcess.h"

using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;

class FifoResolvConf : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "a mount namespace needs root";
        if (::access("/usr/bin/unshare", X_OK) != 0 || !fs::exists("/etc/resolv.conf"))
            GTEST_SKIP() << "needs /usr/bin/unshare and an /etc/resolv.conf";
        dir_ = fs::path(::testing::TempDir()) / ("fifo-resolv." + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        fifo_ = (dir_ / "resolv.conf").string();
        ASSERT_EQ(::mkfifo(fifo_.c_str(), 0644), 0);
    }
    void TearDown() override {
        if (!dir_.empty()) fs::remove_all(dir_);
    }
    // kzsysmon with these arguments, in a namespace where /etc/resolv.conf is the FIFO.
    std::vector<std::string> inNamespace(const std::string& arguments) const {
        return {"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c",
                "mount --bind '" + fifo_ + "' /etc/resolv.conf && exec '" + std::string(KZSYSMON_PATH) + "' " +
                    arguments};
    }
    fs::path dir_;
    std::string fifo_;
};

TEST_F(FifoResolvConf, NetStoreAndAScrapeAnswerAndTheExporterStillStops) {
    for (const char* command : {"net --json", "store"}) {
        SCOPED_TRACE(command);
        // Into a file: a pipe nobody reads would hold up a long answer.
        const fs::path output = dir_ / "output";
        kz::test::Child run(inNamespace(std::string(command) + " > '" + output.string() + "'"));
        const auto status = run.wait(20s);
        ASSERT_TRUE(status.has_value()) << "still running after 20 s";
        EXPECT_EQ(*status, 0) << run.errors();
        EXPECT_GT(fs::file_size(output), 0u);
    }

    kz::test::Child serve(inNamespace("serve --listen 127.0.0.1:0"));
    const int port = kz::test::servedPort(serve);
    ASSERT_NE(port, 0) << serve.errors();
    const kz::test::HttpAnswer answer = kz::test::get(port, "/metrics");
    EXPECT_EQ(answer.status, 200);
    ::kill(serve.pid(), SIGTERM);
    EXPECT_EQ(serve.wait(20s), 0);
}

}  // namespace
