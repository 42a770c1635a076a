// `kzsysmon serve`'s HTTP server on this machine against clients that hold it up: stalled
// request lines, kept-alive scrapers beyond any fixed pool, hostile requests, IPv6, running out
// of descriptors, and a stop with answers in flight.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <fstream>
#include <sstream>

#include "ServeProcess.h"

using namespace std::chrono_literals;
using kz::test::Child;
using kz::test::Clock;
using kz::test::Exporter;

namespace {

// A TCP connection to the exporter from a source address of its own (the server limits
// connections per client address): "127.0.0.2", "::1", ... Returns -1 when it can't connect.
int connectFrom(const std::string& source, const std::string& server, int port) {
    const bool v6 = server.find(':') != std::string::npos;
    const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_storage local{}, remote{};
    socklen_t length = 0;
    if (v6) {
        auto& r = reinterpret_cast<sockaddr_in6&>(remote);
        r.sin6_family = AF_INET6;
        r.sin6_port = htons(static_cast<std::uint16_t>(port));
        ::inet_pton(AF_INET6, server.c_str(), &r.sin6_addr);
        length = sizeof r;
    } else {
        auto& r = reinterpret_cast<sockaddr_in&>(remote);
        r.sin_family = AF_INET;
        r.sin_port = htons(static_cast<std::uint16_t>(port));
        ::inet_pton(AF_INET, server.c_str(), &r.sin_addr);
        if (!source.empty()) {
            auto& l = reinterpret_cast<sockaddr_in&>(local);
            l.sin_family = AF_INET;
            ::inet_pton(AF_INET, source.c_str(), &l.sin_addr);
            if (::bind(fd, reinterpret_cast<sockaddr*>(&l), sizeof l) != 0) {
                ::close(fd);
                return -1;
            }
        }
        length = sizeof r;
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&remote), length) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// One answer on a kept-alive connection, framed by its Content-Length (none after a HEAD); its
// status, or 0 when the connection ends or `patience` passes first. `rest` keeps what follows
// it (the next answer of a pipeline).
int readAnswer(int fd, std::chrono::milliseconds patience, std::string& rest, bool head = false) {
    char buffer[65536];
    const auto deadline = Clock::now() + patience;
    for (;;) {
        const std::size_t end = rest.find("\r\n\r\n");
        if (end != std::string::npos) {
            const std::size_t field = rest.find("\r\nContent-Length: ");
            if (field == std::string::npos || field > end) return 0;
            const std::size_t length = head ? 0 : std::strtoull(rest.c_str() + field + 18, nullptr, 10);
            if (rest.size() >= end + 4 + length) {
                const int status = std::atoi(rest.c_str() + 9);
                rest.erase(0, end + 4 + length);
                return status;
            }
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return 0;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) return 0;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return 0;
        rest.append(buffer, static_cast<std::size_t>(n));
    }
}

// A scrape from `source` on a connection of its own; its status, 0 past `patience`.
int scrapeFrom(const std::string& source, const std::string& server, int port, std::chrono::milliseconds patience) {
    const int fd = connectFrom(source, server, port);
    if (fd < 0) return 0;
    std::string rest;
    const int status = sendAll(fd, "GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
                           ? readAnswer(fd, patience, rest)
                           : 0;
    ::close(fd);
    return status;
}

// The CPU time a process has used so far (user and system), from /proc/PID/stat.
double cpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i >= 14) ticks += std::stod(field);
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Connections that each sent a partial request line and then nothing, as a slow or hostile
// client leaves them. A fixed pool of blocking workers gives each one a worker until its
// timeout; an event-driven server answers the others meanwhile.
TEST(ServeHttpLive, StalledRequestLinesHoldUpNoScrape) {
    Exporter exporter({"--no-collector.smart"});
    ASSERT_NE(exporter.port(), 0) << exporter.startError();
    std::vector<int> stalled;
    for (int i = 0; i < 64; ++i) {
        const int fd = connectFrom("127.0.0.1", "127.0.0.1", exporter.port());
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(sendAll(fd, "GET /metr"));
        stalled.push_back(fd);
    }
    std::this_thread::sleep_for(200ms);  // every one accepted and read
    for (int scrape = 0; scrape < 5; ++scrape)
        EXPECT_EQ(scrapeFrom("127.0.0.2", "127.0.0.1", exporter.port(), 5000ms), 200) << "scrape " << scrape;
    for (int fd : stalled) ::close(fd);
    EXPECT_EQ(exporter.stop(), 0);
}

// Past its per-client limit the server closes a client's further connections at once, and the
// clients of other addresses go on being answered.
TEST(ServeHttpLive, OneClientsConnectionsAreBoundedAndOthersAreAnswered) {
    Exporter exporter({"--no-collector.smart"});
    ASSERT_NE(exporter.port(), 0) << exporter.startError();
    std::vector<int> held;
    for (int i = 0; i < 200; ++i) {
        const int fd = connectFrom("127.0.0.3", "127.0.0.1", exporter.port());
        if (fd >= 0) held.push_back(fd);
    }
    std::this_thread::sleep_for(300ms);
    int closed = 0;
    for (int fd : held) {
        pollfd p{fd, POLLIN, 0};
        char byte;
        if (::poll(&p, 1, 0) == 1 && ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0) ++closed;
    }
    EXPECT_EQ(closed, 200 - 128) << "the per-client limit is 128 connections";
    EXPECT_EQ(scrapeFrom("127.0.0.4", "127.0.0.1", exporter.port(), 5000ms), 200);
    for (int fd : held) ::close(fd);
    EXPECT_EQ(exporter.stop(), 0);
}

// 50 scrapers, each on one kept-alive connection, scraping every second for 10 s as Prometheus
// may: every one gets every answer, on the connection it opened, within 5 s. A fixed pool of
// blocking workers stays with the connections it took while they keep scraping, and the others
// wait for the whole run. The costly collectors are off: this is about the server, and 50
// scrapes a second of a sanitized build would outrun a loaded host's processors.
TEST(ServeHttpLive, FiftyKeptAliveScrapersAtOneSecondAllGetEveryAnswer) {
    Exporter exporter({"--no-collector.smart", "--no-collector.processes", "--no-collector.volumes",
                       "--no-collector.network", "--no-collector.disk", "--no-collector.limits"});
    ASSERT_NE(exporter.port(), 0) << exporter.startError();
    constexpr int kScrapers = 50, kRounds = 10;
    std::atomic<int> answered{0};
    std::atomic<long> slowestMs{0};
    std::vector<std::thread> scrapers;
    const auto start = Clock::now() + 500ms;
    for (int i = 0; i < kScrapers; ++i)
        scrapers.emplace_back([&, i] {
            const int fd = connectFrom("127.0.0.1", "127.0.0.1", exporter.port());
            if (fd < 0) return;
            std::string rest;
            for (int round = 0; round < kRounds; ++round) {
                std::this_thread::sleep_until(start + round * 1s + i * 20ms);
                const auto asked = Clock::now();
                if (!sendAll(fd, "GET /metrics HTTP/1.1\r\nHost: x\r\nAccept-Encoding: gzip\r\n\r\n")) break;
                if (readAnswer(fd, 5000ms, rest) != 200) break;
                const long ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked).count();
                for (long seen = slowestMs.load(); ms > seen && !slowestMs.compare_exchange_weak(seen, ms);) {
                }
                ++answered;
            }
            ::close(fd);
        });
    for (auto& s : scrapers) s.join();
    std::printf("%d of %d answers, the slowest after %ld ms\n", answered.load(), kScrapers * kRounds, slowestMs.load());
    EXPECT_EQ(answered.load(), kScrapers * kRounds);
    EXPECT_EQ(exporter.stop(), 0);
}

// Hostile and unusual requests, each on a connection of its own, and a scrape beside each.
TEST(ServeHttpLive, HostileRequestsGetTheirAnswerAndHoldUpNoOne) {
    Exporter exporter({"--no-collector.smart"});
    ASSERT_NE(exporter.port(), 0) << exporter.startError();
    std::string manyHeaders = "GET /metrics HTTP/1.1\r\nHost: x\r\n";
    for (int i = 0; i < 10000; ++i) manyHeaders += "X-" + std::to_string(i) + ": y\r\n";
    manyHeaders += "\r\n";
    struct Case {
        const char* what;
        std::string request;
        std::vector<int> statuses;  // the answers in order; {0}: a 4xx or a closed connection
    };
    const std::vector<Case> cases = {
        {"request line just under the limit", "GET /" + std::string(15000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n", {404}},
        {"request line past the limit", "GET /" + std::string(17000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n", {0}},
        {"headers past the limit", "GET /metrics HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(17000, 'b') + "\r\n\r\n", {0}},
        {"10,000 headers", manyHeaders, {0}},
        {"pipelined", "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\nHEAD /metrics HTTP/1.1\r\nHost: x\r\n\r\nGET /nope HTTP/1.1\r\nHost: x\r\n\r\n",
         {200, 200, 404}},
        {"absolute form", "GET http://localhost/metrics HTTP/1.1\r\nHost: localhost\r\n\r\n", {200}},
        {"absolute form of an unknown path", "GET http://localhost/nope?x HTTP/1.1\r\nHost: localhost\r\n\r\n", {404}},
        {"a query", "GET /metrics?name[]=x HTTP/1.1\r\nHost: x\r\n\r\n", {200}},
        {"path below /metrics", "GET /metrics/x HTTP/1.1\r\nHost: x\r\n\r\n", {404}},
        {"HTTP/1.0", "GET /metrics HTTP/1.0\r\n\r\n", {200}},
        {"a body on GET", "GET /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello", {200}},
        {"POST with a body", "POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello", {405}},
        {"no version", "GET /metrics\r\n\r\n", {0}},
        {"binary", std::string("\x16\x03\x01\x00\xa5\x01\x00\x00\xa1\x03\x03", 11) + "\r\n\r\n", {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int fd = connectFrom("127.0.0.5", "127.0.0.1", exporter.port());
        ASSERT_GE(fd, 0);
        sendAll(fd, c.request);  // the server may close an oversized request early
        std::string rest;
        for (std::size_t i = 0; i < c.statuses.size(); ++i) {
            const bool head = c.request.find("HEAD") != std::string::npos && i == 1;
            const int status = readAnswer(fd, 20000ms, rest, head);
            if (c.statuses[i] == 0) {
                EXPECT_TRUE(status == 0 || (status >= 400 && status < 500)) << status;
            } else {
                EXPECT_EQ(status, c.statuses[i]) << "answer " << i;
            }
        }
        ::close(fd);
        EXPECT_EQ(scrapeFrom("127.0.0.6", "127.0.0.1", exporter.port(), 5000ms), 200);
    }
    EXPECT_EQ(exporter.stop(), 0);
}

// A client that sends its request a byte at a time, slower than the head time allows, is cut off;
// one that reads its answer a byte a second holds up no one else.
TEST(ServeHttpLive, ADrippingClientIsCutOffAndASlowReaderHoldsUpNoOne) {
    Exporter exporter({"--no-collector.smart"});
    ASSERT_NE(exporter.port(), 0) << exporter.startError();

    const int reader = connectFrom("127.0.0.7", "127.0.0.1", exporter.port());
    ASSERT_GE(reader, 0);
    const int small = 4096;
    ::setsockopt(reader, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ASSERT_TRUE(sendAll(reader, "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n"));

    const int dripper = connectFrom("127.0.0.8", "127.0.0.1", exporter.port());
    ASSERT_GE(dripper, 0);
    const std::string request = "GET /metrics HTTP/1.1\r\nHost: x\r\nX-Padding: " + std::string(100, 'p') + "\r\n\r\n";
    const auto start = Clock::now();
    bool cut = false;
    for (std::size_t i = 0; i < request.size() && Clock::now() - start < 30s; ++i) {
        if (!sendAll(dripper, request.substr(i, 1))) {
            cut = true;
            break;
        }
        char byte;
        if (i % 4 == 0) {  // a byte a second from the reader
            ::recv(reader, &byte, 1, MSG_DONTWAIT);
            EXPECT_EQ(scrapeFrom("127.0.0.9", "127.0.0.1", exporter.port(), 5000ms), 200);
        }
        pollfd p{dripper, POLLIN, 250};
        if (::poll(&p, 1, 250) == 1 && ::recv(dripper, &byte, 1, MSG_DONTWAIT) <= 0) {
            cut = true;
            break;
        }
    }
    const auto took = Clock::now() - start;
    EXPECT_TRUE(cut) << "a request dripped over 30 s was taken";
    EXPECT_GE(took, 9s) << "cut off before the head time of 10 s";
    ::close(dripper);
    ::close(reader);
    EXPECT_EQ(exporter.stop(), 0);
}

bool haveIPv6Loopback() {
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

TEST(ServeHttpLive, IPv6LoopbackAndDualStack) {
    if (!haveIPv6Loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback address";
    {
        Child serve({KZSYSMON_PATH, "serve", "--no-collector.smart", "--listen", "[::1]:0"});
        const int port = kz::test::servedPort(serve);
        ASSERT_NE(port, 0) << serve.wait(5s).value_or(-1) << serve.errors();
        EXPECT_EQ(scrapeFrom("", "::1", port, 5000ms), 200);
        EXPECT_EQ(scrapeFrom("", "127.0.0.1", port, 2000ms), 0) << "[::1] takes IPv6 only";
        ::kill(serve.pid(), SIGTERM);
        EXPECT_EQ(serve.wait(20s), 0);
        EXPECT_EQ(serve.errors(), "") << "loopback: no warning";
    }
    {
        Child serve({KZSYSMON_PATH, "serve", "--no-collector.smart", "--listen", "[::]:0"});
        const int port = kz::test::servedPort(serve);
        ASSERT_NE(port, 0) << serve.wait(5s).value_or(-1) << serve.errors();
        EXPECT_EQ(scrapeFrom("", "::1", port, 5000ms), 200);
        EXPECT_EQ(scrapeFrom("127.0.0.1", "127.0.0.1", port, 5000ms), 200) << "[::] takes IPv4 too";
        ::kill(serve.pid(), SIGTERM);
        EXPECT_EQ(serve.wait(20s), 0);
        const std::string errors = serve.errors();
        EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
        EXPECT_NE(errors.find("without TLS or authentication"), std::string::npos) << errors;
    }
}

// Out of descriptors with clients waiting, the server waits for a connection to end instead of
// retrying accept() at once: over two seconds it uses a small part of one core. The clients
// queue until idle connections time out, and a scrape is answered again after.
TEST(ServeHttpLive, OutOfDescriptorsItDoesNotSpin) {
    if (::access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "no prlimit";
    Exporter exporter({"--no-collector.smart"}, {"/usr/bin/prlimit", "--nofile=28", "--"});
    ASSERT_NE(exporter.port(), 0) << exporter.startError();
    std::vector<int> idle;
    for (int i = 0; i < 120; ++i) {
        const int fd = connectFrom("127.0.0.10", "127.0.0.1", exporter.port());
        if (fd >= 0) idle.push_back(fd);
    }
    std::this_thread::sleep_for(500ms);
    const double before = cpuSeconds(exporter.child().pid());
    std::this_thread::sleep_for(2s);
    const double used = cpuSeconds(exporter.child().pid()) - before;
    std::printf("CPU %.2f s over 2 s with 120 idle connections and 28 descriptors\n", used);
    EXPECT_LT(used, 0.5) << "a spin uses the whole window";
    for (int fd : idle) ::close(fd);
    EXPECT_EQ(scrapeFrom("127.0.0.11", "127.0.0.1", exporter.port(), 30000ms), 200);
    EXPECT_EQ(exporter.stop(), 0);
}

// SIGTERM with stalled and kept-alive connections open and a scrape being answered: the exporter
// ends with status 0, the answer in flight whole.
TEST(ServeHttpLive, AStopEndsIdleConnectionsAndFinishesTheAnswerInFlight) {
    Exporter exporter({"--no-collector.smart"});
    ASSERT_NE(exporter.port(), 0) << exporter.startError();
    std::vector<int> open;
    for (int i = 0; i < 16; ++i) {
        const int fd = connectFrom("127.0.0.12", "127.0.0.1", exporter.port());
        ASSERT_GE(fd, 0);
        sendAll(fd, i % 2 ? "GET /met" : "");
        open.push_back(fd);
    }
    const int kept = connectFrom("127.0.0.13", "127.0.0.1", exporter.port());
    std::string rest;
    ASSERT_TRUE(sendAll(kept, "GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_EQ(readAnswer(kept, 10000ms, rest), 200);

    const int scraping = connectFrom("127.0.0.14", "127.0.0.1", exporter.port());
    ASSERT_TRUE(sendAll(scraping, "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n"));
    std::this_thread::sleep_for(20ms);  // the request read: a collection under way
    ::kill(exporter.child().pid(), SIGTERM);
    std::string answer;
    // Whole (framed by its length): the scrape's answer, or a 503 had the stop come first.
    const int status = readAnswer(scraping, 20000ms, answer);
    EXPECT_TRUE(status == 200 || status == 503) << status;
    const auto stopped = exporter.child().wait(20s);
    EXPECT_EQ(stopped, 0);
    for (int fd : open) ::close(fd);
    ::close(kept);
    ::close(scraping);
}

}  // namespace
