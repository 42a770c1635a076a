#pragma once

// `kzsysmon serve`: the HTTP side of the exporter. An event-driven server (libmicrohttpd, one
// polling thread over epoll) that hands each request to a small pool of handler threads, so a
// client that sends nothing, or sends slowly, costs a descriptor and a few KiB and holds up no
// one else.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "serve/Collector.h"

namespace prometheus {
class Collectable;
}

namespace kzsysmon::serve {

class WebConfig;

// Loopback by default: exposing the machine's facts beyond the host is an explicit choice.
// 19233 lies outside the 9100-9999 range the Prometheus project hands out to exporters.
inline constexpr std::string_view kDefaultListen = "127.0.0.1:19233";

struct ServeOptions {
    std::string listen = std::string(kDefaultListen);
    std::vector<std::string> processes;
    std::vector<std::string> processPatterns;  // --process-pattern: groups by a regular expression
    bool processStates = false;  // --process-states: every process's state read per scrape
    double smartInterval = 300.0;  // seconds between SMART refreshes
    std::vector<std::string> disabledCollectors;  // names from collectorDefinitions()
    std::string diskExclude = std::string(kDefaultDiskExclude);  // the devices and interfaces left out,
    std::string interfaceExclude;                                 // as Exclusions (Collector.h) reads them
    std::string webConfig;  // the TLS and basic-auth file (WebConfig.h); empty: plain HTTP, no auth
};

// "HOST:PORT" or "[V6HOST]:PORT" with a port of 0 to 65535 (0: any free port); absent when
// malformed.
std::optional<std::string> listenOption(const std::string& listen);

// Whether a listenOption() text names a loopback host (127.0.0.0/8, ::1, localhost).
bool isLoopbackListen(const std::string& listen);

// ---- The interface every path of the exporter is written against ----

// One request as a handler sees it. HEAD arrives as "HEAD" at the GET handler, whose body the
// server then drops (the headers, Content-Length included, stay what GET gets).
struct HttpRequest {
    std::string method;  // as sent: "GET", "HEAD", ...
    std::string path;    // percent-decoded, without the query; an absolute-form target's path
    std::string query;   // the raw text after '?', without it ("" when none)
    std::vector<std::pair<std::string, std::string>> headers;  // as received, in order
    std::string user;    // the basic-auth user the request was let in as ("" without auth)

    // The first header of that name (case-insensitive), absent when not sent.
    std::optional<std::string_view> header(std::string_view name) const;
};

struct HttpResponse {
    int status = 200;
    // Content-Type and whatever else the answer needs; Content-Length is the server's.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Gzip the body when the request's Accept-Encoding names gzip (zlib's fastest level).
    bool compressible = false;
};

// Runs on one of the server's handler threads (never on its polling thread), concurrently with
// other handlers: whatever it shares must be thread-safe. May throw: the answer is then a 500.
using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;

// Paths to handlers: a path ending in '/' (other than "/" itself) takes every path below it, any
// other is exact. A path not in the table is a 404; a method the path has no handler for is a
// 405 with the path's `Allow` (GET brings HEAD along).
class Routes {
public:
    Routes& add(std::string method, std::string path, HttpHandler handler);

    const HttpHandler* find(std::string_view method, std::string_view path) const;
    // "GET, HEAD", ... for a known path; "" for a path not in the table.
    std::string allowed(std::string_view path) const;

private:
    struct Route {
        std::string method, path;
        HttpHandler handler;
    };
    std::vector<Route> routes_;
};

// Every path `kzsysmon serve` answers, the one place a path is added: GET /metrics (what `metrics`
// collects at that moment, in the text format), and the dashboard's page GET /, its files below
// /assets/ and its snapshot GET /api/v1/snapshot (Dashboard.h).
Routes exporterRoutes(std::shared_ptr<const prometheus::Collectable> metrics);

// What the server allows a client. The figures and why: docs (exporter.md, "Limits").
struct ServerLimits {
    // From a connection's start (its TLS handshake included), or from its previous answer, to the
    // end of its next request (line, headers and any body): a kept-alive connection idle this
    // long is closed too.
    std::chrono::seconds headTime{10};
    // No byte moving either way for this long closes a connection (libmicrohttpd's timeout).
    std::chrono::seconds idleTime{10};
    // From an answer's first byte to its last.
    std::chrono::seconds answerTime{60};
    // Open connections from one address; those past it are closed at once.
    unsigned perClient = 128;
    // Open connections in all; further ones wait in the kernel's queue. Also bounded by the
    // descriptors the process may open (RLIMIT_NOFILE, raised to its hard limit at start).
    unsigned total = 4096;
    // The request line and headers together, in bytes: past it a 414 or 431 and the connection ends.
    std::size_t requestHead = 16384;
    // Threads running handlers (0: one per processor, 2 to 16); requests beyond them wait in order.
    unsigned handlerThreads = 0;
    // Basic-auth checks that are not yet known good waiting for the bcrypt thread; past it a 429.
    std::size_t pendingPasswordChecks = 64;
};

// A running server. Several may run in one process (the bench makes one per benchmark).
class HttpServer {
public:
    // Listens on a listenOption() text (port 0: any free one). web: TLS and basic auth, or null for
    // plain HTTP without auth. Throws std::runtime_error with a one-line reason when it can't
    // listen or start.
    HttpServer(const std::string& listenOption, Routes routes, std::shared_ptr<const WebConfig> web = nullptr,
               ServerLimits limits = {});
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    int port() const;
    // Stops accepting, lets the answers being made or sent finish (for at most 2 s), then closes
    // every connection. Idempotent; the destructor calls it.
    void stop();

    struct State;

private:
    std::unique_ptr<State> state_;
};

// The exporter's own server over `metrics` (exporterRoutes), as `serve` runs it without a web
// config. Throws as HttpServer does.
std::unique_ptr<HttpServer> makeServer(const std::string& listenOption, std::shared_ptr<const prometheus::Collectable> metrics);

// Serves until SIGINT or SIGTERM: 0 then, 1 when it can't listen, 2 for a malformed option or web
// config (one line on stderr).
int serve(const ServeOptions& options);

}  // namespace kzsysmon::serve
