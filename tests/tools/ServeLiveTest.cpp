// `kzsysmon serve` on this machine: its families against the library's answers, a real
// Prometheus server scraping it, hostile input, signals, and the SMART cache with a stub smartctl.

#include <gtest/gtest.h>

#include <KZSystemMonitoring/KZHardwareInfo.h>
#include <KZSystemMonitoring/KZHardwareRAMUsage.h>
#include <KZSystemMonitoring/KZHardwareVolumeUsage.h>
#include <KZSystemMonitoring/KZProcessInfo.h>
#include <KZSystemMonitoring/KZSystemInfo.h>

#include <dirent.h>
#include <sys/stat.h>
#include <zlib.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <nlohmann/json.hpp>

#include "ServeProcess.h"

using namespace std::chrono_literals;
using kz::test::Child;
using kz::test::Exporter;

namespace {

const std::string kScratchPrefix = ::testing::TempDir() + "kzserve.";

std::string tempDir() {
    std::string pattern = kScratchPrefix + "XXXXXX";
    return ::mkdtemp(pattern.data()) ? pattern : std::string();
}

// A scratch directory removed when the test leaves it, on a failed assertion too; it removes
// nothing but a directory it made itself.
struct ScratchDirectory {
    const std::string path = tempDir();
    ScratchDirectory() = default;
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    ~ScratchDirectory() {
        if (path.starts_with(kScratchPrefix) && path.size() == kScratchPrefix.size() + 6) std::filesystem::remove_all(path);
    }
};

void writeFile(const std::string& path, const std::string& text, mode_t mode = 0644) {
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
}

int countOf(const std::map<std::string, double>& s, const std::string& prefix) {
    int n = 0;
    for (const auto& [key, value] : s) n += key.starts_with(prefix) ? 1 : 0;
    return n;
}

std::size_t entries(const std::string& directory) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(directory)) ++n;
    return n;
}

// Every cpuN line of /proc/stat as the exporter's series names: seconds by processor and mode.
std::map<std::string, double> procStatSeconds() {
    std::map<std::string, double> out;
    std::ifstream stat("/proc/stat");
    const double hz = static_cast<double>(::sysconf(_SC_CLK_TCK));
    std::string line;
    static constexpr const char* kModes[] = {"user", "nice", "system", "idle", "iowait", "irq", "softirq", "steal"};
    while (std::getline(stat, line)) {
        if (!line.starts_with("cpu") || line.size() < 4 || line[3] < '0' || line[3] > '9') continue;
        std::istringstream fields(line.substr(3));
        unsigned cpu = 0;
        fields >> cpu;
        for (const char* mode : kModes) {
            unsigned long long ticks = 0;
            fields >> ticks;
            out["kzsysmon_cpu_seconds_total{cpu=\"" + std::to_string(cpu) + "\",mode=\"" + mode + "\"}"] =
                static_cast<double>(ticks) / hz;
        }
    }
    return out;
}

TEST(ServeLive, FamiliesAgreeWithTheLibraryAndPassPromtool) {
    Child sleeper({"/bin/sleep", "60"});
    Exporter exporter({"--process", "sleep", "--process", "kz-no-such-process"});
    ASSERT_NE(exporter.port(), 0) << exporter.startError();

    const auto statBefore = procStatSeconds();
    const auto answer = kz::test::get(exporter.port(), "/metrics");
    ASSERT_EQ(answer.status, 200);
    const auto s = kz::test::samples(answer.body);

    EXPECT_EQ(s.at("kzsysmon_logical_cpus"), getNumberOfLogicalProcessors());
    EXPECT_EQ(s.at("kzsysmon_memory_total_bytes"), static_cast<double>(getPhysicalMemorySize()));
    EXPECT_EQ(s.at("kzsysmon_memory_page_size_bytes"), static_cast<double>(getPhysicalMemoryPageSize()));
    EXPECT_EQ(s.at("kzsysmon_boot_time_seconds"), KZHardwareInfo::bootDate()->timeIntervalSince1970());
    EXPECT_NE(answer.body.find("kernel_release=\"" + KZHardwareInfo::kernelVersion().value_or("") + "\""),
              std::string::npos);
    EXPECT_NE(answer.body.find("os=\"" + KZSystemInfo::osVersionDescription() + "\""), std::string::npos);

    // Each series is the kernel's own column of its cpuN line over the tick rate: it lies between
    // two reads of /proc/stat taken around the scrape, eight modes per online processor.
    const auto statAfter = procStatSeconds();
    EXPECT_EQ(countOf(s, "kzsysmon_cpu_seconds_total{"), static_cast<int>(statAfter.size()));
    for (const auto& [series, seconds] : statBefore) {
        SCOPED_TRACE(series);
        ASSERT_EQ(s.count(series), 1u);
        EXPECT_GE(s.at(series), seconds);
        EXPECT_LE(s.at(series), statAfter.at(series));
    }

    EXPECT_EQ(s.at("kzsysmon_memory_used_bytes"), s.at("kzsysmon_memory_application_bytes") +
                                                      s.at("kzsysmon_memory_wired_bytes") +
                                                      s.at("kzsysmon_memory_compressed_bytes"));
    EXPECT_LE(s.at("kzsysmon_memory_used_bytes"), s.at("kzsysmon_memory_total_bytes"));

    const auto volumes = KZHardwareVolumeUsage::collectVolumesUsageData();
    EXPECT_EQ(countOf(s, "kzsysmon_volume_size_bytes{"), static_cast<int>(volumes.size()));
    for (const auto& v : volumes) {
        if (v->name() == "/") {
            EXPECT_EQ(s.at("kzsysmon_volume_size_bytes{mountpoint=\"/\",volume=\"/\"}"), static_cast<double>(v->totalCapacity()));
        }
    }

    ASSERT_TRUE(KZProcessInfo::processIsRunning("sleep"));
    EXPECT_EQ(s.at("kzsysmon_process_running{name=\"sleep\"}"), 1);
    EXPECT_EQ(s.at("kzsysmon_process_running{name=\"kz-no-such-process\"}"), 0);
    EXPECT_GE(s.at("kzsysmon_processes"), 3);

    // One success and one duration series per collector; the areas every machine answers answered.
    EXPECT_EQ(countOf(s, "kzsysmon_scrape_collector_success{"), 13);
    EXPECT_EQ(countOf(s, "kzsysmon_scrape_collector_duration_seconds{"), 13);
    for (const char* collector :
         {"hardware", "cpu", "memory", "volumes", "network", "processes", "loadavg", "users", "sensors", "power"})
        EXPECT_EQ(s.at(std::string("kzsysmon_scrape_collector_success{collector=\"") + collector + "\"}"), 1) << collector;
    // Every family has its help and type, and promtool finds nothing to complain about.
    {
        const ScratchDirectory scratch;
        const std::string& dir = scratch.path;
        writeFile(dir + "/body", answer.body);
        Child promtool({"/bin/sh", "-c", "exec promtool check metrics < \"$0\"", dir + "/body"});
        EXPECT_EQ(promtool.wait(60s), 0) << promtool.errors();
    }

    const auto page = kz::test::get(exporter.port(), "/");
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("href=\"/metrics\""), std::string::npos);
    EXPECT_EQ(exporter.stop(), 0);
}

TEST(ServeLive, NoCollectorFlagsLeaveOutTheirAreas) {
    Exporter exporter({"--no-collector.cpu", "--no-collector.smart"});
    ASSERT_NE(exporter.port(), 0) << exporter.startError();
    const auto answer = kz::test::get(exporter.port(), "/metrics");
    ASSERT_EQ(answer.status, 200);
    const auto s = kz::test::samples(answer.body);
    EXPECT_EQ(countOf(s, "kzsysmon_cpu_seconds_total"), 0);
    EXPECT_EQ(countOf(s, "kzsysmon_smart_"), 0);
    EXPECT_EQ(countOf(s, "kzsysmon_scrape_collector_success{"), 11);
    EXPECT_EQ(s.count("kzsysmon_scrape_collector_duration_seconds{collector=\"cpu\"}"), 0u);
    EXPECT_EQ(s.count("kzsysmon_scrape_collector_success{collector=\"memory\"}"), 1u);
    EXPECT_EQ(exporter.stop(), 0);

    // A collector no one has is a usage error.
    Child wrong({KZSYSMON_PATH, "serve", "--no-collector.cpus"});
    EXPECT_EQ(wrong.wait(20s), 2);
}

// Asks Prometheus' query API; the result vector, or null when the query failed.
nlohmann::json query(int port, const std::string& promql) {
    std::string encoded;
    for (unsigned char c : promql) {
        if (std::isalnum(c)) encoded += static_cast<char>(c);
        else {
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02X", c);
            encoded += escape;
        }
    }
    const auto answer = kz::test::get(port, "/api/v1/query?query=" + encoded);
    if (answer.status != 200) return nullptr;
    const auto document = nlohmann::json::parse(answer.body, nullptr, false);
    if (document.is_discarded() || document.value("status", "") != "success") return nullptr;
    return document["data"]["result"];
}

// The first sample's value of a query, polled until it has one (at most `patience`).
std::optional<double> polledValue(int port, const std::string& promql, std::chrono::seconds patience = 60s) {
    const auto deadline = kz::test::Clock::now() + patience;
    while (kz::test::Clock::now() < deadline) {
        const auto result = query(port, promql);
        if (result.is_array() && !result.empty()) return std::stod(result[0]["value"][1].get<std::string>());
        std::this_thread::sleep_for(250ms);
    }
    return std::nullopt;
}

TEST(ServeLive, APrometheusServerScrapesIt) {
    if (::access("/usr/bin/prometheus", X_OK) != 0) GTEST_SKIP() << "Debian's prometheus is not installed";
    Child sleeper({"/bin/sleep", "120"});
    Exporter exporter({"--process", "sleep"});
    ASSERT_NE(exporter.port(), 0) << exporter.startError();

    const ScratchDirectory scratch;
    const std::string& dir = scratch.path;
    writeFile(dir + "/prometheus.yml", "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                                       "scrape_configs:\n  - job_name: kzsysmon\n    static_configs:\n"
                                       "      - targets: ['127.0.0.1:" + std::to_string(exporter.port()) + "']\n");
    const int port = kz::test::freeLoopbackPort();
    {
        Child prometheus({"/usr/bin/prometheus", "--config.file=" + dir + "/prometheus.yml",
                          "--storage.tsdb.path=" + dir + "/data", "--web.listen-address=127.0.0.1:" + std::to_string(port),
                          "--log.level=error"});

        // A Go server starting its database on a loaded host may take a minute before it scrapes.
        ASSERT_EQ(polledValue(port, "up{job=\"kzsysmon\"} == 1", 180s), 1.0);
        // Every processor spends one second per second in some mode. rate() extrapolates to the
        // window's edges from the samples nearest them, so a scrape that failed at an edge (a
        // loaded host) makes it read low or high: the rate is taken only at a moment whose window
        // has a good scrape in its first and its last two seconds.
        const auto busy = polledValue(port, "sum(rate(kzsysmon_cpu_seconds_total[10s]))"
                                            " and on() (min_over_time(up{job=\"kzsysmon\"}[2s]) == 1)"
                                            " and on() (min_over_time(up{job=\"kzsysmon\"}[2s] offset 8s) == 1)",
                                      120s);
        ASSERT_TRUE(busy.has_value());
        EXPECT_NEAR(*busy, getNumberOfLogicalProcessors(), 0.25 * getNumberOfLogicalProcessors());
        EXPECT_EQ(polledValue(port, "kzsysmon_memory_total_bytes"), static_cast<double>(getPhysicalMemorySize()));
        const auto used = polledValue(port, "kzsysmon_memory_used_bytes");
        const auto data = KZHardwareRAMUsage().collectRAMUsageData();
        ASSERT_TRUE(used && data);
        // Memory use moves between the scrape and this call; a tenth of the memory is the tolerance.
        EXPECT_NEAR(*used, static_cast<double>(data->usedMemory()), 0.1 * static_cast<double>(getPhysicalMemorySize()));
        EXPECT_EQ(polledValue(port, "kzsysmon_memory_used_bytes - kzsysmon_memory_application_bytes - "
                                    "kzsysmon_memory_wired_bytes - kzsysmon_memory_compressed_bytes"),
                  0.0);
        EXPECT_EQ(polledValue(port, "kzsysmon_process_running{name=\"sleep\"}"), KZProcessInfo::processIsRunning("sleep") ? 1.0 : 0.0);

        ::kill(prometheus.pid(), SIGTERM);
        EXPECT_TRUE(prometheus.wait(30s).has_value());
    }
    EXPECT_EQ(exporter.stop(), 0);
}

TEST(ServeLive, FiftyConcurrentScrapesAllSucceed) {
    Exporter exporter;
    ASSERT_NE(exporter.port(), 0) << exporter.startError();
    std::atomic<int> good{0};
    std::vector<std::thread> clients;
    // Fifty scrapes share the handler threads, so the last waits for many others: on a loaded
    // host under a sanitizer that is far longer than one scrape's patience.
    for (int i = 0; i < 50; ++i)
        clients.emplace_back([&] {
            const auto answer = kz::test::get(exporter.port(), "/metrics", 180s);
            if (answer.status == 200 && answer.body.find("\nkzsysmon_processes ") != std::string::npos) ++good;
        });
    for (auto& c : clients) c.join();
    EXPECT_EQ(good.load(), 50);
    EXPECT_EQ(exporter.stop(), 0);
}

// A gzip stream's text; absent when it is not one whole stream.
std::optional<std::string> gunzip(const std::string& data) {
    z_stream stream{};
    if (inflateInit2(&stream, MAX_WBITS + 16) != Z_OK) return std::nullopt;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    std::string text;
    int result = Z_OK;
    while (result == Z_OK) {
        char buffer[16384];
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        result = inflate(&stream, Z_NO_FLUSH);
        text.append(buffer, sizeof buffer - stream.avail_out);
    }
    inflateEnd(&stream);
    if (result != Z_STREAM_END || stream.avail_in != 0) return std::nullopt;
    return text;
}

// The "# TYPE" lines of an exposition body: its families, whatever the values.
std::string familiesOf(const std::string& body) {
    std::string out;
    std::size_t start = 0;
    while ((start = body.find("# TYPE ", start)) != std::string::npos) {
        const std::size_t end = body.find('\n', start);
        out += body.substr(start, end - start) + "\n";
        start = end;
    }
    return out;
}

TEST(ServeLive, MetricsAreGzippedOnlyWhenAskedAndReadTheSame) {
    Exporter exporter;
    ASSERT_NE(exporter.port(), 0) << exporter.startError();
    const auto plain = kz::test::get(exporter.port(), "/metrics");
    ASSERT_EQ(plain.status, 200);
    ASSERT_FALSE(familiesOf(plain.body).empty());

    for (const std::string accepted : {"gzip", "deflate, GZIP;q=1.0", "identity"}) {
        SCOPED_TRACE(accepted);
        const auto raw = kz::test::httpExchange(exporter.port(), "GET /metrics HTTP/1.1\r\nHost: x\r\nAccept-Encoding: " +
                                                                    accepted + "\r\nConnection: close\r\n\r\n");
        ASSERT_TRUE(raw && raw->starts_with("HTTP/1.1 200"));
        const std::size_t end = raw->find("\r\n\r\n");
        ASSERT_NE(end, std::string::npos);
        const std::string headers = raw->substr(0, end + 2), body = raw->substr(end + 4);
        EXPECT_NE(headers.find("\r\nContent-Type: text/plain; version=0.0.4; charset=utf-8\r\n"), std::string::npos);
        EXPECT_NE(headers.find("\r\nContent-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos);
        const bool gzipped = headers.find("\r\nContent-Encoding: gzip\r\n") != std::string::npos;
        EXPECT_EQ(gzipped, accepted != "identity");
        const auto text = gzipped ? gunzip(body) : std::optional<std::string>(body);
        ASSERT_TRUE(text.has_value()) << "not a whole gzip stream";
        EXPECT_EQ(familiesOf(*text), familiesOf(plain.body));
    }
}

// One answer of a kept-alive connection, framed by its Content-Length (none for HEAD): its status,
// or 0 when the connection ends first.
static int readFramedAnswer(int fd, bool head) {
    std::string data;
    char buffer[65536];
    const auto deadline = kz::test::Clock::now() + 20s;
    while (kz::test::Clock::now() < deadline) {
        const std::size_t end = data.find("\r\n\r\n");
        if (end != std::string::npos) {
            const std::size_t field = data.find("\r\nContent-Length: ");
            if (field == std::string::npos || field > end) return 0;
            const std::size_t length = head ? 0 : std::strtoull(data.c_str() + field + 18, nullptr, 10);
            if (data.size() >= end + 4 + length) return std::atoi(data.c_str() + 9);
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 1000) < 0) return 0;
        if (p.revents == 0) continue;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return 0;
        data.append(buffer, static_cast<std::size_t>(n));
    }
    return 0;
}

TEST(ServeLive, AKeptAliveConnectionCarriesScrapesAndIsClosedWhenIdle) {
    Exporter exporter;
    ASSERT_NE(exporter.port(), 0) << exporter.startError();
    const int fd = kz::test::connectLoopback(exporter.port());
    ASSERT_GE(fd, 0);
    struct Step {
        const char* request;
        bool head;
        int status;
    };
    // The landing page and the refusals are framed too, or the next answer would be misread.
    for (const Step& step : {Step{"GET / HTTP/1.1\r\nHost: x\r\n\r\n", false, 200},
                             Step{"HEAD / HTTP/1.1\r\nHost: x\r\n\r\n", true, 200},
                             Step{"HEAD /metrics HTTP/1.1\r\nHost: x\r\n\r\n", true, 200},
                             Step{"GET /metrics HTTP/1.1\r\nHost: x\r\nAccept-Encoding: gzip\r\n\r\n", false, 200},
                             Step{"GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n", false, 200}}) {
        const std::string request = step.request;
        ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
        EXPECT_EQ(readFramedAnswer(fd, step.head), step.status) << step.request;
    }
    // Left idle past the head time, the connection is closed by the server.
    EXPECT_TRUE(kz::test::readUntilClosed(fd, kz::test::Clock::now() + 30s).empty());
    pollfd p{fd, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 1) << "an idle kept-alive connection is still open";
    ::close(fd);
    EXPECT_EQ(exporter.stop(), 0);
}

TEST(ServeLive, StopSignalsEndItWithStatusZero) {
    for (int signal : {SIGINT, SIGTERM}) {
        Exporter exporter;
        ASSERT_NE(exporter.port(), 0) << exporter.startError();
        EXPECT_EQ(kz::test::get(exporter.port(), "/metrics").status, 200);
        EXPECT_EQ(exporter.stop(signal), 0) << strsignal(signal);
    }
}

// In a mount namespace of its own, the exporter holds a fuseblk volume whose daemon never
// answers (its /dev/fuse, never read, is the exporter's own descriptor 3, so the connection goes
// with the exporter). A scrape that meets it answers after the volume's deadline, the next at
// once, neither with the volume, and SIGTERM still ends the exporter.
TEST(ServeLive, AStuckFuseblkVolumeHoldsUpNoScrapeAndNotTheStop) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    if (::access("/dev/fuse", R_OK | W_OK) != 0 || ::access("/usr/sbin/losetup", X_OK) != 0)
        GTEST_SKIP() << "no usable /dev/fuse or losetup";
    const ScratchDirectory scratch;
    const std::string& dir = scratch.path;
    ASSERT_FALSE(dir.empty());
    ASSERT_EQ(::mkdir((dir + "/kzstuckblk").c_str(), 0755), 0);
    writeFile(dir + "/disk.img", std::string(1 << 20, '\0'));
    // losetup -d while mounted leaves the device to clear itself once the namespace is gone.
    const std::string script =
        "T=$1; shift\n"
        "L=$(/usr/sbin/losetup -f --show \"$T/disk.img\") || exit 9\n"
        "exec 3<>/dev/fuse || exit 9\n"
        "mount -i -t fuseblk -o fd=3,rootmode=40000,user_id=0,group_id=0 \"$L\" \"$T/kzstuckblk\" || { /usr/sbin/losetup -d \"$L\"; exit 9; }\n"
        "/usr/sbin/losetup -d \"$L\"\n"
        "exec \"$@\"\n";
    {
        Exporter exporter({"--no-collector.smart"},
                          {"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c", script, "sh", dir});
        if (exporter.port() == 0) {
            GTEST_SKIP() << "the sandbox could not be set up: " << exporter.startError();
        }
        for (int scrape = 0; scrape < 2; ++scrape) {
            const auto answer = kz::test::get(exporter.port(), "/metrics");
            ASSERT_EQ(answer.status, 200) << "scrape " << scrape;
            EXPECT_NE(answer.body.find("mountpoint=\"/\""), std::string::npos) << "no root volume";
            EXPECT_EQ(answer.body.find("kzstuckblk"), std::string::npos);
        }
        EXPECT_EQ(exporter.stop(), 0);
    }
}

TEST(ServeLive, APortInUseIsOneLineOnStandardErrorAndStatusOne) {
    Exporter first;
    ASSERT_NE(first.port(), 0) << first.startError();
    Child second({KZSYSMON_PATH, "serve", "--listen", "127.0.0.1:" + std::to_string(first.port())});
    EXPECT_EQ(second.wait(30s), 1);
    const std::string errors = second.errors();
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    EXPECT_NE(errors.find("cannot listen on 127.0.0.1:" + std::to_string(first.port())), std::string::npos) << errors;
    EXPECT_EQ(first.stop(), 0);
}

TEST(ServeLive, BadRequestsGetAnErrorOrAClosedConnectionAndLeakNothing) {
    Exporter exporter;
    ASSERT_NE(exporter.port(), 0) << exporter.startError();
    const int port = exporter.port();
    const std::string task = "/proc/" + std::to_string(exporter.child().pid()) + "/task";
    const std::string fd = "/proc/" + std::to_string(exporter.child().pid()) + "/fd";
    ASSERT_EQ(kz::test::get(port, "/metrics").status, 200);  // every worker and descriptor in place
    // The first SMART refresh runs smartctl in the background with pipes of its own, and on a
    // loaded machine it can outlast the first scrape: the counts are taken once it has ended.
    for (const auto until = kz::test::Clock::now() + 60s; kz::test::Clock::now() < until;
         std::this_thread::sleep_for(100ms)) {
        const std::string body = kz::test::get(port, "/metrics").body;
        if (body.find("\nkzsysmon_smart_last_refresh_timestamp_seconds ") != std::string::npos ||
            body.find("\nkzsysmon_smart_refresh_failed 1") != std::string::npos)
            break;
    }
    // The server may close the connection of the scrape that just ended a moment after its client
    // did: the counts are taken once they have held still for half a second.
    for (const auto until = kz::test::Clock::now() + 10s; kz::test::Clock::now() < until;) {
        const std::size_t threads = entries(task), fds = entries(fd);
        std::this_thread::sleep_for(500ms);
        if (entries(task) == threads && entries(fd) == fds) break;
    }
    const std::size_t threadsBefore = entries(task), fdsBefore = entries(fd);

    struct Case {
        const char* what;
        std::string request;
        int status;  // 0: any 4xx answer or a closed connection
    };
    const std::vector<Case> cases = {
        {"malformed request line", "GARBAGE\r\n\r\n", 0},
        {"binary bytes", std::string("\x00\x01\xff\xfe\r\n\r\n", 8), 0},
        {"oversized request line", "GET /" + std::string(64 * 1024, 'a') + " HTTP/1.1\r\n\r\n", 0},
        {"unknown path", "GET /nope HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 404},
        {"path below /metrics", "GET /metrics/x HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 404},
        {"other method", "DELETE /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 405},
        {"post to metrics", "POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", 405},
        {"connects and leaves", "", 0},
    };
    for (int i = 0; i < 1000; ++i) {
        const Case& c = cases[static_cast<std::size_t>(i) % cases.size()];
        const auto answer = kz::test::httpExchange(port, c.request, true);
        ASSERT_TRUE(answer.has_value()) << c.what << ": no connection (round " << i << ")";
        const int status = answer->starts_with("HTTP/1.") ? std::atoi(answer->c_str() + 9) : 0;
        if (c.status != 0) {
            ASSERT_EQ(status, c.status) << c.what;
        } else if (!answer->empty()) {
            ASSERT_GE(status, 400) << c.what << ": " << answer->substr(0, 80);
            ASSERT_LT(status, 500) << c.what;
        }
    }

    // Clients that connect and send nothing hold up no scrape, and the server closes them after
    // its head time.
    std::vector<int> idle;
    for (int i = 0; i < 3; ++i) idle.push_back(kz::test::connectLoopback(port));
    EXPECT_EQ(kz::test::get(port, "/metrics").status, 200);
    for (int client : idle) {
        ASSERT_GE(client, 0);
        kz::test::readUntilClosed(client, kz::test::Clock::now() + 30s);
        pollfd p{client, POLLIN, 0};
        EXPECT_EQ(::poll(&p, 1, 0), 1) << "an idle client is still open";
        ::close(client);
    }

    // Closed connections may take a moment to be released: the counts must come back.
    const auto deadline = kz::test::Clock::now() + 10s;
    while ((entries(task) != threadsBefore || entries(fd) != fdsBefore) && kz::test::Clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(entries(task), threadsBefore);
    EXPECT_EQ(entries(fd), fdsBefore);
    std::printf("threads %zu -> %zu, descriptors %zu -> %zu after 1,000 bad requests and 3 idle clients\n",
                threadsBefore, entries(task), fdsBefore, entries(fd));
    EXPECT_EQ(kz::test::get(port, "/metrics").status, 200);
    EXPECT_EQ(exporter.stop(), 0);
}

// Runs the exporter in a mount namespace of its own where a stub smartctl answers for one Serial
// ATA disk and a volume is mounted at a path with a space, a newline and a byte that is not UTF-8.
class ServeSandboxLive : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
        if (::access("/usr/sbin/smartctl", F_OK) != 0) GTEST_SKIP() << "no /usr/sbin/smartctl to stand in for";
        dir_ = tempDir();
        ASSERT_FALSE(dir_.empty());
        hostile_ = dir_ + "/a b\nc\xff";
        ASSERT_EQ(::mkdir(hostile_.c_str(), 0755), 0);
        ASSERT_EQ(::mkdir((dir_ + "/blk").c_str(), 0755), 0);
        // The Linux backend takes sd* disks below an ataN host for Serial ATA ones.
        ASSERT_EQ(::symlink("../devices/pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0/block/sda",
                            (dir_ + "/blk/sda").c_str()),
                  0);
        std::ifstream json(std::string(KZ_FIXTURES_DIR) + "/linux/sata/smartctl/sda.json");
        std::stringstream text;
        text << json.rdbuf();
        writeFile(dir_ + "/sda.json", text.str());
        setMode("ok");
        // ok: the recorded answer; fail: garbage and status 1; hold: wait (60 s at most) until the
        // test opens the gate, then answer.
        writeFile(dir_ + "/smartctl",
                  "#!/bin/sh\nd='" + dir_ + "'\nmode=$(cat \"$d/mode\")\n"
                  "if [ \"$mode\" = hold ]; then echo $$ > \"$d/held\"; n=0\n"
                  "  while [ ! -e \"$d/open\" ] && [ -d \"$d\" ] && [ $n -lt 600 ]; do sleep 0.1; n=$((n+1)); done; : > \"$d/released\"; fi\n"
                  "if [ \"$mode\" = fail ]; then echo 'smartctl: no such thing'; exit 1; fi\n"
                  "exec cat \"$d/sda.json\"\n",
                  0755);
    }
    void TearDown() override {
        openGate();
        // A held stub outlives an exporter that was stopped; let it see the gate and end.
        const auto deadline = kz::test::Clock::now() + 5s;
        while (exists("held") && !exists("released") && kz::test::Clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }

    void setMode(const std::string& mode) {
        writeFile(dir_ + "/mode.new", mode);
        std::rename((dir_ + "/mode.new").c_str(), (dir_ + "/mode").c_str());
    }
    void openGate() {
        if (!dir_.empty()) writeFile(dir_ + "/open", "");
    }

    std::unique_ptr<Exporter> start() {
        const std::string script =
            "T=$1; P=$2; shift 2\n"
            "mkdir \"$T/base\" && mount -t tmpfs kzserve \"$T/base\" && mkdir \"$T/base/l\" \"$T/base/u\" \"$T/base/w\" || exit 9\n"
            "mount -t overlay overlay -o \"lowerdir=$T/base/l,upperdir=$T/base/u,workdir=$T/base/w\" \"$P\" || exit 9\n"
            "mount --bind \"$T/blk\" /sys/block && mount --bind \"$T/smartctl\" /usr/sbin/smartctl || exit 9\n"
            "exec \"$@\"\n";
        return std::make_unique<Exporter>(
            std::vector<std::string>{"--smart-interval", "0.2"},
            std::vector<std::string>{"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c", script, "sh", dir_, hostile_});
    }

    // Scrapes until the condition holds for the samples (at most 30 s); the last samples.
    std::map<std::string, double> scrapeUntil(int port, const std::function<bool(const std::map<std::string, double>&)>& ok) {
        std::map<std::string, double> s;
        const auto deadline = kz::test::Clock::now() + 30s;
        while (kz::test::Clock::now() < deadline) {
            s = kz::test::samples(kz::test::get(port, "/metrics").body);
            if (ok(s)) break;
            std::this_thread::sleep_for(50ms);
        }
        return s;
    }

    bool exists(const std::string& name) const { return ::access((dir_ + "/" + name).c_str(), F_OK) == 0; }

    std::string dir_, hostile_;
};

constexpr const char* kVerified =
    "kzsysmon_disk_smart_status{disk=\"Samsung SSD 860 EVO 500GB\",serial=\"S3Z1NB0K123456A\",status=\"verified\"}";
constexpr const char* kFailed = "kzsysmon_smart_refresh_failed";
constexpr const char* kRefreshed = "kzsysmon_smart_last_refresh_timestamp_seconds";

TEST_F(ServeSandboxLive, HostileMountPointsGiveValidLabels) {
    auto exporter = start();
    if (exporter->port() == 0) GTEST_SKIP() << "the sandbox could not be set up: " << exporter->startError();
    const auto answer = kz::test::get(exporter->port(), "/metrics");
    ASSERT_EQ(answer.status, 200);
    // The newline is escaped by the text format, the byte 0xFF by the exporter.
    const std::string labels = "{mountpoint=\"" + dir_ + "/a b\\nc\\\\xFF\",volume=\"a b\\nc\\\\xFF\"}";
    const auto s = kz::test::samples(answer.body);
    EXPECT_GT(s.count("kzsysmon_volume_size_bytes" + labels), 0u) << answer.body.substr(answer.body.find("volume_size"), 400);
    EXPECT_EQ(s.count("kzsysmon_volume_used_bytes" + labels), 1u);

    writeFile(dir_ + "/body", answer.body);
    Child promtool({"/bin/sh", "-c", "exec promtool check metrics < \"$0\"", dir_ + "/body"});
    EXPECT_EQ(promtool.wait(60s), 0) << promtool.errors();
    EXPECT_EQ(exporter->stop(), 0);
}

TEST_F(ServeSandboxLive, SmartIsCachedASlowRefreshDelaysNoScrapeAndAFailureKeepsTheLastGoodValue) {
    auto exporter = start();
    if (exporter->port() == 0) GTEST_SKIP() << "the sandbox could not be set up: " << exporter->startError();
    const int port = exporter->port();

    auto s = scrapeUntil(port, [](const auto& s) { return s.count(kVerified) && s.at(kVerified) == 1; });
    ASSERT_EQ(s[kVerified], 1);
    EXPECT_EQ(s[kFailed], 0);

    // A refresh held at the gate: scrapes are answered meanwhile, from the cache.
    setMode("hold");
    const auto deadline = kz::test::Clock::now() + 30s;
    while (!exists("held") && kz::test::Clock::now() < deadline) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(exists("held"));
    for (int i = 0; i < 3; ++i) {
        const auto answer = kz::test::get(port, "/metrics");
        ASSERT_EQ(answer.status, 200);
        EXPECT_EQ(kz::test::samples(answer.body)[kVerified], 1);
    }
    EXPECT_FALSE(exists("released")) << "the scrapes waited for smartctl";

    // Failing refreshes: the marker goes up, the last good status and its time stay.
    setMode("fail");
    openGate();
    s = scrapeUntil(port, [](const auto& s) { return s.count(kFailed) && s.at(kFailed) == 1; });
    ASSERT_EQ(s[kFailed], 1);
    EXPECT_EQ(s[kVerified], 1);
    const double refreshed = s[kRefreshed];
    std::this_thread::sleep_for(500ms);  // more failing refreshes
    s = kz::test::samples(kz::test::get(port, "/metrics").body);
    EXPECT_EQ(s[kRefreshed], refreshed);
    EXPECT_EQ(s[kFailed], 1);

    setMode("ok");
    s = scrapeUntil(port, [](const auto& s) { return s.count(kFailed) && s.at(kFailed) == 0; });
    EXPECT_EQ(s[kFailed], 0);
    EXPECT_GT(s[kRefreshed], refreshed);
    EXPECT_EQ(exporter->stop(), 0);
}

TEST_F(ServeSandboxLive, AStopDuringAHungSmartctlEndsItsProcessGroup) {
    setMode("hold");
    auto exporter = start();
    if (exporter->port() == 0) GTEST_SKIP() << "the sandbox could not be set up: " << exporter->startError();
    const auto deadline = kz::test::Clock::now() + 30s;
    while (!exists("held") && kz::test::Clock::now() < deadline) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(exists("held"));
    std::ifstream held(dir_ + "/held");
    pid_t stub = 0;
    held >> stub;
    ASSERT_GT(stub, 1);
    EXPECT_EQ(exporter->stop(SIGTERM), 0);
    // The stub (and the sleep it runs) went with the exporter: it never reached the gate.
    const auto gone = kz::test::Clock::now() + 10s;
    while (::kill(stub, 0) == 0 && kz::test::Clock::now() < gone) std::this_thread::sleep_for(20ms);
    EXPECT_NE(::kill(stub, 0), 0) << "smartctl's process group outlived the exporter";
    EXPECT_FALSE(exists("released"));
    std::remove((dir_ + "/held").c_str());  // nothing left for the teardown to wait for
}

}  // namespace
