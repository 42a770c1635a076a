#include "serve/Server.h"

#include <CivetServer.h>
#include <civetweb.h>
#include <prometheus/collectable.h>
#include <prometheus/exposer.h>
#include <prometheus/text_serializer.h>
#include <zlib.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "serve/Collector.h"
#include "serve/Dashboard.h"
#include "serve/SmartCache.h"

namespace kzsysmon::serve {

namespace {

// civetweb's first complaint (the failed bind, before its summary "Failed to setup server
// ports"), for the one line a failed start prints.
std::mutex gLogMutex;
std::string gFirstLog;

int keepLogMessage(const mg_connection*, const char* message) {
    std::lock_guard lock(gLogMutex);
    if (gFirstLog.empty() && message) gFirstLog = message;
    return 1;  // civetweb prints nothing itself
}

// No body for HEAD: on a kept-alive connection it would be read as the start of the next answer.
void refuseMethod(mg_connection* connection, std::string_view method, const char* allowed) {
    constexpr std::string_view kText = "Method not allowed\n";
    mg_printf(connection,
              "HTTP/1.1 405 Method Not Allowed\r\nAllow: %s\r\nContent-Type: text/plain\r\nContent-Length: %zu\r\n"
              "\r\n",
              allowed, kText.size());
    if (method != "HEAD") mg_write(connection, kText.data(), kText.size());
}

// What each running server answers /metrics with, by its civetweb context. civetweb calls
// init_context on the thread that starts it, inside the Exposer's constructor, so makeExposer
// hands the metrics over through a thread-local slot.
std::mutex gServedMutex;
std::vector<std::pair<const mg_context*, std::shared_ptr<const prometheus::Collectable>>> gServed;
thread_local std::shared_ptr<const prometheus::Collectable> tStarting;

void noteContext(const mg_context* context) {
    std::lock_guard lock(gServedMutex);
    // A start that failed after this call may have left its entry: a context at its address is new.
    std::erase_if(gServed, [context](const auto& entry) { return entry.first == context; });
    gServed.emplace_back(context, tStarting);
}

void forgetContext(const mg_context* context) {
    std::lock_guard lock(gServedMutex);
    std::erase_if(gServed, [context](const auto& entry) { return entry.first == context; });
}

std::shared_ptr<const prometheus::Collectable> servedBy(const mg_context* context) {
    std::lock_guard lock(gServedMutex);
    for (const auto& [c, metrics] : gServed)
        if (c == context) return metrics;
    return nullptr;
}

// gzip at zlib's fastest level, one deflate state per worker thread reset for each answer: a
// fresh state per scrape (about 400 KB at level 6) would be set up and torn down every time.
class Gzip {
public:
    Gzip() { ready_ = deflateInit2(&stream_, Z_BEST_SPEED, Z_DEFLATED, MAX_WBITS + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK; }
    ~Gzip() {
        if (ready_) deflateEnd(&stream_);
    }
    Gzip(const Gzip&) = delete;
    Gzip& operator=(const Gzip&) = delete;

    // Appends the compressed text to out; false when zlib fails (out is then unchanged).
    bool compress(const std::string& text, std::string& out) {
        if (!ready_ || deflateReset(&stream_) != Z_OK) return false;
        const std::size_t start = out.size();
        out.resize(start + deflateBound(&stream_, static_cast<uLong>(text.size())));
        stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
        stream_.avail_in = static_cast<uInt>(text.size());
        stream_.next_out = reinterpret_cast<Bytef*>(out.data() + start);
        stream_.avail_out = static_cast<uInt>(out.size() - start);
        const bool done = deflate(&stream_, Z_FINISH) == Z_STREAM_END;
        out.resize(done ? start + stream_.total_out : start);
        return done;
    }

private:
    z_stream stream_{};
    bool ready_ = false;
};

bool acceptsGzip(const mg_connection* connection) {
    const char* accepted = mg_get_header(connection, "Accept-Encoding");
    if (accepted == nullptr) return false;
    std::string lower(accepted);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.find("gzip") != std::string::npos;
}

// /metrics: collected afresh and written in the text format by prometheus-cpp's serializer,
// answered here rather than by prometheus-cpp's handler for its gzip (see Gzip).
// HEAD gets the headers GET would get, the same Content-Length included, and no body.
int answerMetrics(mg_connection* connection, bool head) {
    std::string answer;
    try {
        const auto metrics = servedBy(mg_get_context(connection));
        if (!metrics) {
            mg_send_http_error(connection, 503, "Nothing is served here\n");
            return 503;
        }
        const std::string text = prometheus::TextSerializer().Serialize(metrics->Collect());
        static thread_local Gzip gzip;
        std::string body;
        const bool compressed = acceptsGzip(connection) && gzip.compress(text, body);
        const std::string& sent = compressed ? body : text;
        answer = "HTTP/1.1 200 OK\r\nContent-Type: text/plain; version=0.0.4; charset=utf-8\r\n";
        if (compressed) answer += "Content-Encoding: gzip\r\n";
        answer += "Content-Length: " + std::to_string(sent.size()) + "\r\n\r\n";
        if (!head) answer += sent;
    } catch (const std::exception&) {  // out of memory: this answer fails, the server goes on
        mg_send_http_error(connection, 500, "The metrics could not be collected\n");
        return 500;
    }
    mg_write(connection, answer.data(), answer.size());
    return 200;
}

// The dashboard's answer (Dashboard.h) written whole, framed by its length; no body for HEAD.
int answerDashboardPath(mg_connection* connection, const mg_request_info* info) {
    DashboardRequest request{info->request_method ? info->request_method : "", info->local_uri ? info->local_uri : "",
                             info->query_string ? info->query_string : "", {}};
    for (int i = 0; i < info->num_headers; ++i)
        if (info->http_headers[i].name && info->http_headers[i].value)
            request.headers.emplace_back(info->http_headers[i].name, info->http_headers[i].value);
    const auto answer = answerDashboard(request);
    std::string text = "HTTP/1.1 " + std::to_string(answer->status) + ' ' + mg_get_response_code_text(connection, answer->status) + "\r\n";
    for (const auto& [name, value] : answer->headers) text += name + ": " + value + "\r\n";
    text += "Content-Length: " + std::to_string(answer->body.size()) + "\r\n\r\n";
    if (request.method != "HEAD") text += answer->body;
    mg_write(connection, text.data(), text.size());
    return answer->status;
}

// Only GET or HEAD of /metrics and of the dashboard's paths are served; everything else gets its
// error here, before civetweb looks for a handler (which would also take /metrics/anything).
int filterRequest(mg_connection* connection) {
    const mg_request_info* info = mg_get_request_info(connection);
    const std::string_view method = info->request_method ? info->request_method : "";
    const std::string_view path = info->local_uri ? info->local_uri : "";
    if (isDashboardPath(path)) return answerDashboardPath(connection, info);
    if (path == "/metrics") {
        if (method == "GET" || method == "HEAD") return answerMetrics(connection, method == "HEAD");
        refuseMethod(connection, method, "GET, HEAD");
        return 405;
    }
    mg_send_http_error(connection, 404, "Not found: try /metrics\n");
    return 404;
}

// civetweb's stop waits for its accepting thread, which looks at the stop flag only between
// polls of 2 s, and for workers in a kept-alive read, which look as seldom. Ending reads on
// every TCP socket of the served port (the listening one and the connections) wakes each of them
// at once: an answer being written still goes out whole, a connection waiting for its next
// request ends. Repeated until the stop is done, since the first pass may come before civetweb's
// stop flag is up.
void endReadsOnPort(int port) {
    DIR* fds = ::opendir("/proc/self/fd");
    if (fds == nullptr) return;
    while (const dirent* entry = ::readdir(fds)) {
        const int fd = std::atoi(entry->d_name);
        if (fd <= 2 || fd == ::dirfd(fds)) continue;
        int type = 0;
        socklen_t typeLength = sizeof type;
        sockaddr_storage local{};
        socklen_t localLength = sizeof local;
        if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) != 0 || type != SOCK_STREAM) continue;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0) continue;
        int localPort = -1;
        if (local.ss_family == AF_INET) localPort = ntohs(reinterpret_cast<const sockaddr_in&>(local).sin_port);
        else if (local.ss_family == AF_INET6) localPort = ntohs(reinterpret_cast<const sockaddr_in6&>(local).sin6_port);
        if (localPort == port) ::shutdown(fd, SHUT_RD);
    }
    ::closedir(fds);
}

// Stops the server with endReadsOnPort repeated beside it every 10 ms until the stop is done.
void stopQuickly(std::unique_ptr<prometheus::Exposer>& exposer, int port) {
    std::mutex mutex;
    std::condition_variable done;
    bool stopped = false;
    std::thread waker([&] {
        std::unique_lock lock(mutex);
        while (!stopped) {
            lock.unlock();
            if (port > 0) endReadsOnPort(port);
            lock.lock();
            done.wait_for(lock, std::chrono::milliseconds(10), [&] { return stopped; });
        }
    });
    exposer.reset();
    {
        std::lock_guard lock(mutex);
        stopped = true;
    }
    done.notify_all();
    waker.join();
}

bool isPort(std::string_view text) {
    if (text.empty() || text.size() > 5) return false;
    if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    return std::stoul(std::string(text)) <= 65535;
}

}  // namespace

std::optional<std::string> listenOption(const std::string& listen) {
    const std::size_t colon = listen.rfind(':');
    if (colon == std::string::npos || colon == 0 || !isPort(std::string_view(listen).substr(colon + 1))) return std::nullopt;
    const std::string_view host = std::string_view(listen).substr(0, colon);
    if (host.front() == '[') {
        if (host.size() < 3 || host.back() != ']') return std::nullopt;
    } else if (host.find_first_of(":[], ") != std::string_view::npos) {
        return std::nullopt;  // an IPv6 address needs its brackets; civetweb's lists use commas
    }
    return listen;
}

std::unique_ptr<prometheus::Exposer> makeExposer(const std::string& listenOption,
                                                 std::shared_ptr<const prometheus::Collectable> metrics) {
    // civetweb copies the callbacks when it starts.
    CivetCallbacks callbacks;
    callbacks.begin_request = filterRequest;
    callbacks.log_message = keepLogMessage;
    callbacks.init_context = noteContext;
    callbacks.exit_context = forgetContext;
    tStarting = std::move(metrics);
    struct Handed {
        ~Handed() { tStarting.reset(); }
    } handed;
    // A fixed pool: a client that sends nothing holds one worker for at most the request
    // timeout, and the other workers keep answering. Keep-alive spares a scraper the connect and
    // the hand-off from the accepting thread on every scrape; an idle kept-alive connection holds
    // its worker for at most 2 s, enough for a scrape every second. Without TCP_NODELAY the
    // answers written in more than one piece (the landing page, the refusals) wait on Nagle's
    // algorithm.
    return std::make_unique<prometheus::Exposer>(
        std::vector<std::string>{"listening_ports", listenOption, "num_threads", "8", "request_timeout_ms", "5000",
                                 "max_request_size", "16384", "tcp_nodelay", "1", "enable_keep_alive", "yes", "keep_alive_timeout_ms", "2000"},
        &callbacks);
}

int serve(const ServeOptions& options) {
    const auto listen = listenOption(options.listen);
    if (!listen) {
        std::cerr << "kzsysmon: --listen wants HOST:PORT, not \"" << options.listen << "\"\n";
        return 2;
    }
    // The patterns are checked before anything starts; the collector below compiles its own.
    try {
        (void)Collector({}, nullptr, {}, {options.diskExclude, options.interfaceExclude});
    } catch (const std::invalid_argument& error) {
        std::cerr << "kzsysmon: " << error.what() << '\n';
        return 2;
    }

    // The stop signals are taken by sigwait below; every thread started from here on inherits
    // the blocked mask, so none of them is interrupted by one.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);  // a client that hangs up mid-answer is not our end

    // With the smart collector off, smartctl is never run.
    const auto& off = options.disabledCollectors;
    auto smart = std::find(off.begin(), off.end(), "smart") != off.end()
                     ? nullptr
                     : std::make_unique<SmartCache>(
                           std::chrono::milliseconds(static_cast<long long>(options.smartInterval * 1000.0)));
    auto collector = std::make_shared<Collector>(options.processes, smart.get(), off,
                                                 Exclusions{options.diskExclude, options.interfaceExclude});

    std::unique_ptr<prometheus::Exposer> exposer;
    try {
        exposer = makeExposer(*listen, collector);
    } catch (const std::exception& error) {
        std::string reason;
        {
            std::lock_guard lock(gLogMutex);
            reason = gFirstLog;
        }
        while (!reason.empty() && std::isspace(static_cast<unsigned char>(reason.back()))) reason.pop_back();
        std::cerr << "kzsysmon: cannot listen on " << options.listen << ": "
                  << (reason.empty() ? std::string(error.what()) : reason) << '\n';
        return 1;
    }
    if (smart) smart->start();
    setDashboardSmart(smart.get());

    const auto ports = exposer->GetListeningPorts();
    const std::string host = options.listen.substr(0, options.listen.rfind(':'));
    std::cout << "kzsysmon: serving http://" << host << ':' << (ports.empty() ? 0 : ports.front()) << "/metrics"
              << std::endl;

    int signal = 0;
    while (sigwait(&stopSignals, &signal) != 0) {
    }

    // A refresh inside smartctl is cut short by ending its process group (which would otherwise
    // outlive the exporter); the cache itself stays for the scrapes still being answered.
    const bool smartEnded = !smart || smart->stop(std::chrono::seconds(2));
    // Stops accepting and joins the workers, so no scrape outlives the collector.
    stopQuickly(exposer, ports.empty() ? 0 : ports.front());
    setDashboardSmart(nullptr);
    if (!smartEnded) {
        // smartctl did not end even when killed (stuck in the kernel on a hung disk): leave it
        // rather than hold the shutdown for it.
        std::cout.flush();
        std::_Exit(0);
    }
    return 0;
}

}  // namespace kzsysmon::serve
