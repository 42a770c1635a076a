#include "serve/Server.h"

#include <CivetServer.h>
#include <civetweb.h>
#include <prometheus/exposer.h>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <string_view>

#include "serve/Collector.h"
#include "serve/SmartCache.h"

namespace kzsysmon::serve {

namespace {

constexpr std::string_view kLandingPage =
    "<!DOCTYPE html>\n<html><head><title>kzsysmon</title></head><body>\n"
    "<h1>kzsysmon</h1>\n<p>Hardware, system, CPU, memory, volume, disk and process facts of this machine.</p>\n"
    "<p><a href=\"/metrics\">Metrics</a></p>\n</body></html>\n";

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

// Only GET /metrics and GET or HEAD / are served; everything else gets its error here, before
// civetweb looks for a handler (which would also take /metrics/anything).
int filterRequest(mg_connection* connection) {
    const mg_request_info* info = mg_get_request_info(connection);
    const std::string_view method = info->request_method ? info->request_method : "";
    const std::string_view path = info->local_uri ? info->local_uri : "";
    if (path == "/metrics") {
        if (method == "GET") return 0;  // the exporter's handler answers
        refuseMethod(connection, method, "GET");
        return 405;
    }
    if (path != "/") {
        mg_send_http_error(connection, 404, "Not found: try /metrics\n");
        return 404;
    }
    if (method != "GET" && method != "HEAD") {
        refuseMethod(connection, method, "GET, HEAD");
        return 405;
    }
    mg_printf(connection,
              "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: %zu\r\n\r\n",
              kLandingPage.size());
    if (method == "GET") mg_write(connection, kLandingPage.data(), kLandingPage.size());
    return 200;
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

std::unique_ptr<prometheus::Exposer> makeExposer(const std::string& listenOption) {
    // civetweb copies the callbacks when it starts.
    CivetCallbacks callbacks;
    callbacks.begin_request = filterRequest;
    callbacks.log_message = keepLogMessage;
    // A fixed pool: a client that sends nothing holds one worker for at most the request
    // timeout, and the other workers keep answering. Keep-alive spares a scraper the connect and
    // the hand-off from the accepting thread on every scrape; an idle kept-alive connection holds
    // its worker for at most 2 s, enough for a scrape every second. Without TCP_NODELAY the
    // answer's header lines and body, written separately, wait on Nagle's algorithm.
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

    // The stop signals are taken by sigwait below; every thread started from here on inherits
    // the blocked mask, so none of them is interrupted by one.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);  // a client that hangs up mid-answer is not our end

    auto smart = std::make_unique<SmartCache>(
        std::chrono::milliseconds(static_cast<long long>(options.smartInterval * 1000.0)));
    auto collector = std::make_shared<Collector>(options.processes, smart.get());

    std::unique_ptr<prometheus::Exposer> exposer;
    try {
        exposer = makeExposer(*listen);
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
    exposer->RegisterCollectable(collector);
    smart->start();

    const auto ports = exposer->GetListeningPorts();
    const std::string host = options.listen.substr(0, options.listen.rfind(':'));
    std::cout << "kzsysmon: serving http://" << host << ':' << (ports.empty() ? 0 : ports.front()) << "/metrics"
              << std::endl;

    int signal = 0;
    while (sigwait(&stopSignals, &signal) != 0) {
    }

    exposer.reset();  // stops accepting and joins the workers, so no scrape outlives the collector
    if (!smart->stop(std::chrono::seconds(2))) {
        // smartctl is still running (its run is bounded by the library): leave it to end on its
        // own rather than hold the shutdown for it.
        std::cout.flush();
        std::_Exit(0);
    }
    return 0;
}

}  // namespace kzsysmon::serve
