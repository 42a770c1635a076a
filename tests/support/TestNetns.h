#pragma once

// A network namespace of a test's own, named <prefix><pid>-<n>. Deleting the namespace takes
// every link made in it along, whatever the test's outcome; namespaces of this prefix left by
// runs that died (a sanitizer's abort) are removed when the first one is made.

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace kz::test {

inline std::string commandOutput(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

class TestNetns {
public:
    explicit TestNetns(std::string prefix) : prefix_(std::move(prefix)) {}
    TestNetns(const TestNetns&) = delete;
    TestNetns& operator=(const TestNetns&) = delete;
    ~TestNetns() {
        if (created_) std::system(("ip netns del " + name_).c_str());
    }

    // False when the machine refuses to make one.
    bool create() {
        static std::atomic<int> counter{0};
        removeLeftovers();
        name_ = prefix_ + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        created_ = std::system(("ip netns add " + name_ + " 2>/dev/null").c_str()) == 0;
        return created_;
    }
    const std::string& name() const { return name_; }

    bool ip(const std::string& arguments) const {
        return std::system(("ip -n " + name_ + " " + arguments + " >/dev/null 2>&1").c_str()) == 0;
    }
    nlohmann::json ipJson(const std::string& arguments) const {
        return nlohmann::json::parse(commandOutput("ip -n " + name_ + " -j " + arguments), nullptr, false);
    }

    // Runs fn with the calling thread inside the namespace (sockets it opens stay there), then
    // brings the thread home. False when the thread could not enter or come back.
    bool inside(const std::function<void()>& fn) const {
        const int in = ::open(("/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
        const int home = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        bool ok = in >= 0 && home >= 0 && ::setns(in, CLONE_NEWNET) == 0;
        if (ok) {
            fn();
            ok = ::setns(home, CLONE_NEWNET) == 0;
        }
        if (in >= 0) ::close(in);
        if (home >= 0) ::close(home);
        return ok;
    }

private:
    void removeLeftovers() const {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator("/run/netns", error)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(prefix_, 0) != 0) continue;
            const int pid = std::atoi(name.c_str() + prefix_.size());
            if (pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH) std::system(("ip netns del " + name).c_str());
        }
    }

    std::string prefix_;
    std::string name_;
    bool created_ = false;
};

}  // namespace kz::test
