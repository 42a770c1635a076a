#include "serve/Server.h"

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <microhttpd.h>
#include <prometheus/collectable.h>
#include <prometheus/text_serializer.h>
#include <zlib.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_map>

#include "serve/Dashboard.h"
#include "serve/SmartCache.h"
#include "serve/WebConfig.h"

namespace kzsysmon::serve {

namespace {

using Clock = std::chrono::steady_clock;

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

HttpResponse textAnswer(int status, std::string text) {
    HttpResponse response;
    response.status = status;
    response.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
    response.body = std::move(text);
    return response;
}

// gzip at zlib's fastest level, one deflate state per handler thread reset for each answer: a
// fresh state per scrape (about 400 KB at level 6) would be set up and torn down every time.
class Gzip {
public:
    Gzip() { ready_ = deflateInit2(&stream_, Z_BEST_SPEED, Z_DEFLATED, MAX_WBITS + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK; }
    ~Gzip() {
        if (ready_) deflateEnd(&stream_);
    }
    Gzip(const Gzip&) = delete;
    Gzip& operator=(const Gzip&) = delete;

    // The compressed text; absent when zlib fails.
    std::optional<std::string> compress(const std::string& text) {
        if (!ready_ || deflateReset(&stream_) != Z_OK) return std::nullopt;
        std::string out(deflateBound(&stream_, static_cast<uLong>(text.size())), '\0');
        stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
        stream_.avail_in = static_cast<uInt>(text.size());
        stream_.next_out = reinterpret_cast<Bytef*>(out.data());
        stream_.avail_out = static_cast<uInt>(out.size());
        if (deflate(&stream_, Z_FINISH) != Z_STREAM_END) return std::nullopt;
        out.resize(stream_.total_out);
        return out;
    }

private:
    z_stream stream_{};
    bool ready_ = false;
};

bool acceptsGzip(const HttpRequest& request) {
    const auto accepted = request.header("Accept-Encoding");
    if (!accepted) return false;
    std::string lower(*accepted);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.find("gzip") != std::string::npos;
}

// Threads taking jobs in order; a bounded one refuses a job once `bound` wait.
class WorkQueue {
public:
    WorkQueue(unsigned threads, std::size_t bound) : bound_(bound) {
        for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
    }
    ~WorkQueue() { stop(); }
    WorkQueue(const WorkQueue&) = delete;
    WorkQueue& operator=(const WorkQueue&) = delete;

    bool push(std::function<void()> job) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_ || jobs_.size() >= bound_) return false;
            jobs_.push_back(std::move(job));
        }
        ready_.notify_one();
        return true;
    }
    // Runs what is queued, then joins the threads.
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        ready_.notify_all();
        for (auto& t : threads_)
            if (t.joinable()) t.join();
    }

private:
    void run() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
                if (jobs_.empty()) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }

    std::size_t bound_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// Basic-auth credentials found good once, by the SHA-256 of user and password (not the password
// itself), so a scraper pays bcrypt once rather than on every scrape. Bounded: when full, the
// oldest goes.
class GoodCredentials {
public:
    using Digest = std::array<unsigned char, 32>;
    static Digest digest(std::string_view user, std::string_view password) {
        std::string text(user);
        text.push_back('\0');
        text.append(password);
        Digest out{};
        gnutls_hash_fast(GNUTLS_DIG_SHA256, text.data(), text.size(), out.data());
        gnutls_memset(text.data(), 0, text.size());
        return out;
    }
    bool contains(const Digest& d) const {
        std::lock_guard lock(mutex_);
        bool found = false;
        for (const auto& known : known_) found |= gnutls_memcmp(known.data(), d.data(), d.size()) == 0;
        return found;
    }
    void add(const Digest& d) {
        std::lock_guard lock(mutex_);
        if (known_.size() >= 64) known_.pop_front();
        known_.push_back(d);
    }

private:
    mutable std::mutex mutex_;
    std::deque<Digest> known_;
};

std::string base64Decode(std::string_view text) {
    static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned value = 0;
    int bits = 0;
    for (char c : text) {
        if (c == '=') break;
        const std::size_t index = kAlphabet.find(c);
        if (index == std::string_view::npos) return {};
        value = (value << 6) | static_cast<unsigned>(index);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((value >> bits) & 0xFF));
        }
    }
    return out;
}

// "Basic BASE64(user:password)"; absent when the header is not that.
std::optional<std::pair<std::string, std::string>> basicCredentials(std::optional<std::string_view> header) {
    if (!header || header->size() < 6 || !equalsIgnoringCase(header->substr(0, 6), "Basic ")) return std::nullopt;
    std::string_view encoded = header->substr(6);
    while (!encoded.empty() && encoded.front() == ' ') encoded.remove_prefix(1);
    const std::string decoded = base64Decode(encoded);
    const std::size_t colon = decoded.find(':');
    if (colon == std::string::npos) return std::nullopt;
    return std::make_pair(decoded.substr(0, colon), decoded.substr(colon + 1));
}

// A hash of "fakepassword" at cost 10, checked for a user not in the file so that an unknown user
// takes as long as a known one.
constexpr const char* kUnknownUserHash = "$2y$10$QOauhQNbBCuQDKes6eFzPeMqBSjb7Mr5DUmpZ/VcEd00UAV/LDeSi";

bool isPort(std::string_view text) {
    if (text.empty() || text.size() > 5) return false;
    if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    return std::stoul(std::string(text)) <= 65535;
}

// A listening socket of the listenOption() text; throws std::runtime_error with the reason.
int listenOn(const std::string& listen) {
    const std::size_t colon = listen.rfind(':');
    std::string host = listen.substr(0, colon);
    const std::string port = listen.substr(colon + 1);
    const bool bracketed = host.size() >= 2 && host.front() == '[';
    if (bracketed) host = host.substr(1, host.size() - 2);
    addrinfo hints{};
    hints.ai_family = bracketed ? AF_INET6 : AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (const int error = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); error != 0)
        throw std::runtime_error(::gai_strerror(error));
    std::string reason = "no address";
    int fd = -1;
    for (const addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) {
            reason = std::strerror(errno);
            continue;
        }
        const int on = 1, off = 0;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        // [::] takes IPv4 clients too (as mapped addresses), whatever the system's default.
        if (a->ai_family == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, 1024) != 0) {
            reason = std::strerror(errno);
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(found);
    if (fd < 0) throw std::runtime_error(reason);
    return fd;
}

// The descriptors a process may open, raised to the hard limit (as Go's runtime does for its
// servers): each connection is one. What is left after `reserve` for the collectors' own files
// and pipes bounds the connections.
unsigned connectionBudget(unsigned wanted) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return wanted;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    constexpr rlim_t kReserve = 64;
    const rlim_t usable = limit.rlim_cur > 2 * kReserve ? limit.rlim_cur - kReserve : limit.rlim_cur / 2;
    return static_cast<unsigned>(std::clamp<rlim_t>(usable, 1, wanted));
}

}  // namespace

std::optional<std::string_view> HttpRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (equalsIgnoringCase(key, name)) return std::string_view(value);
    return std::nullopt;
}

Routes& Routes::add(std::string method, std::string path, HttpHandler handler) {
    routes_.push_back({std::move(method), std::move(path), std::move(handler)});
    return *this;
}

namespace {

bool routeTakes(std::string_view route, std::string_view path) {
    if (route.size() > 1 && route.back() == '/') return path.size() > route.size() && path.starts_with(route);
    return route == path;
}

}  // namespace

const HttpHandler* Routes::find(std::string_view method, std::string_view path) const {
    for (const auto& route : routes_)
        if (routeTakes(route.path, path) && (route.method == method || (method == "HEAD" && route.method == "GET")))
            return &route.handler;
    return nullptr;
}

std::string Routes::allowed(std::string_view path) const {
    std::vector<std::string> methods;
    for (const auto& route : routes_) {
        if (!routeTakes(route.path, path)) continue;
        methods.push_back(route.method);
        if (route.method == "GET") methods.emplace_back("HEAD");
    }
    std::string out;
    for (const auto& m : methods) {
        if (out.find(m) != std::string::npos) continue;
        if (!out.empty()) out += ", ";
        out += m;
    }
    return out;
}

Routes exporterRoutes(std::shared_ptr<const prometheus::Collectable> metrics) {
    Routes routes;
    // Collected afresh and written in the text format by prometheus-cpp's serializer; no exposer_*
    // families (Prometheus keeps its own scrape figures).
    routes.add("GET", "/metrics", [metrics](const HttpRequest&) {
        HttpResponse response;
        response.headers.emplace_back("Content-Type", "text/plain; version=0.0.4; charset=utf-8");
        response.body = prometheus::TextSerializer().Serialize(metrics->Collect());
        response.compressible = true;
        return response;
    });
    // The dashboard answers its own paths (a 404 for an asset it does not have), with its
    // security headers on each answer.
    const HttpHandler dashboard = [](const HttpRequest& request) {
        DashboardRequest asked{request.method, request.path, request.query, {}};
        for (const auto& [name, value] : request.headers) asked.headers.emplace_back(name, value);
        HttpResponse response;
        auto answer = answerDashboard(asked);
        if (!answer) {
            response.status = 404;
            response.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
            response.body = "Not found\n";
            return response;
        }
        response.status = answer->status;
        response.headers = std::move(answer->headers);
        response.body = std::move(answer->body);
        response.compressible = true;
        return response;
    };
    for (const char* path : {"/", "/assets/", "/api/v1/snapshot"}) routes.add("GET", path, dashboard);
    return routes;
}

// ---- The server ----

// Where a connection stands, for the head and answer deadlines libmicrohttpd has no option for.
enum class Phase { Head, Busy, Answer };

struct Tracked {
    int fd = -1;
    Phase phase = Phase::Head;
    Clock::time_point since;
    bool ended = false;  // its socket was shut down by a deadline
    int hangUps = 0;     // sweeps that found the client's side closed while a request was awaited
};

// One request, shared by the polling thread and the handler thread working on it.
struct Exchange {
    std::string uri;  // the request target as sent
    MHD_Connection* connection = nullptr;
    bool headSeen = false;
    bool dispatched = false;
    bool ready = false;  // response filled by a handler thread; the connection is resumed
    HttpResponse response;
};

struct HttpServer::State {
    Routes routes;
    std::shared_ptr<const WebConfig> web;
    ServerLimits limits;
    MHD_Daemon* daemon = nullptr;
    int listenFd = -1;
    int port = 0;
    std::string firstLog;  // libmicrohttpd's first complaint, for a failed start

    std::unique_ptr<WorkQueue> handlers, passwords;
    GoodCredentials good;

    std::mutex mutex;  // guards what follows
    std::unordered_map<MHD_Connection*, Tracked> connections;
    bool stopping = false;
    std::mutex resumeMutex;  // guards daemonGone
    bool daemonGone = false;
    std::condition_variable changed;      // a connection closed or changed phase: for the stop
    std::condition_variable sweeperWake;  // the stop, for the sweeper

    std::thread sweeper;
    bool stopped = false;

    void track(MHD_Connection* c, Phase phase) {
        std::lock_guard lock(mutex);
        auto it = connections.find(c);
        if (it == connections.end()) return;
        it->second.phase = phase;
        it->second.since = Clock::now();
        it->second.hangUps = 0;
        if (stopping) changed.notify_all();
    }

    // Shuts down the sockets whose head or answer is past its deadline; libmicrohttpd then sees the
    // connection end and closes it. Under the mutex, which the close notification also takes, and
    // libmicrohttpd closes a socket only after that notification, so the descriptor is still ours.
    // A client that has closed its side while a request is awaited (its bytes, if any, were no
    // request) is ended too: libmicrohttpd may otherwise wait out its timeout for more of them.
    // Two sweeps apart (100-200 ms), so a request that came with the client's close has been
    // taken first. Sweeps keep their own beat: the close notifications that wake the stop do not
    // wake this.
    void sweep() {
        std::unique_lock lock(mutex);
        std::vector<pollfd> polled;
        std::vector<Tracked*> owners;
        auto tick = Clock::now();
        while (!stopped) {
            tick += std::chrono::milliseconds(100);
            if (sweeperWake.wait_until(lock, tick, [this] { return stopped; })) break;
            const auto now = Clock::now();
            if (now - tick > std::chrono::seconds(1)) tick = now;  // a stalled host: no burst of sweeps after it
            polled.clear();
            owners.clear();
            for (auto& [c, t] : connections) {
                if (t.ended || t.fd < 0) continue;
                const bool late = (t.phase == Phase::Head && now - t.since > limits.headTime) ||
                                  (t.phase == Phase::Answer && now - t.since > limits.answerTime);
                if (late) {
                    ::shutdown(t.fd, SHUT_RDWR);
                    t.ended = true;
                } else if (t.phase == Phase::Head) {
                    polled.push_back({t.fd, POLLRDHUP, 0});
                    owners.push_back(&t);
                }
            }
            if (polled.empty() || ::poll(polled.data(), polled.size(), 0) <= 0) continue;
            for (std::size_t i = 0; i < polled.size(); ++i) {
                Tracked& t = *owners[i];
                int unread = 0;
                // Bytes still in the socket are a request libmicrohttpd has yet to take (a client
                // may send it and close its side at once): only a drained, closed side is a hang-up.
                if ((polled[i].revents & (POLLRDHUP | POLLHUP)) == 0 || (::ioctl(t.fd, FIONREAD, &unread) == 0 && unread > 0)) {
                    t.hangUps = 0;
                } else if (++t.hangUps >= 2) {
                    ::shutdown(t.fd, SHUT_RDWR);
                    t.ended = true;
                }
            }
        }
    }

    // Answers on the polling thread (libmicrohttpd's access handler context).
    MHD_Result queue(MHD_Connection* c, const HttpResponse& answer, bool close = false) {
        MHD_Response* r = MHD_create_response_from_buffer(answer.body.size(), const_cast<char*>(answer.body.data()),
                                                          MHD_RESPMEM_MUST_COPY);
        if (r == nullptr) return MHD_NO;
        for (const auto& [name, value] : answer.headers) MHD_add_response_header(r, name.c_str(), value.c_str());
        if (web)
            for (const auto& [name, value] : web->headers) MHD_add_response_header(r, name.c_str(), value.c_str());
        if (close) MHD_add_response_header(r, MHD_HTTP_HEADER_CONNECTION, "close");
        const MHD_Result queued = MHD_queue_response(c, static_cast<unsigned>(answer.status), r);
        MHD_destroy_response(r);
        track(c, Phase::Answer);
        return queued;
    }

    // Hands a response made on a handler thread back to the polling thread.
    // libmicrohttpd is called under a mutex of its own, never under `mutex`, which its callbacks
    // take: the stop raises daemonGone under it before stopping the daemon.
    void finish(const std::shared_ptr<Exchange>& exchange, HttpResponse response) {
        {
            std::lock_guard lock(mutex);
            exchange->response = std::move(response);
            exchange->ready = true;
        }
        std::lock_guard lock(resumeMutex);
        if (!daemonGone) MHD_resume_connection(exchange->connection);
    }

    void runHandler(const std::shared_ptr<Exchange>& exchange, const HttpHandler* handler, HttpRequest request) {
        const bool queued = handlers->push([this, exchange, handler, request = std::move(request)] {
            HttpResponse response;
            try {
                response = (*handler)(request);
                if (response.compressible && acceptsGzip(request)) {
                    static thread_local Gzip gzip;
                    if (auto packed = gzip.compress(response.body)) {
                        response.body = std::move(*packed);
                        response.headers.emplace_back("Content-Encoding", "gzip");
                    }
                }
            } catch (const std::exception&) {  // out of memory: this answer fails, the server goes on
                response = textAnswer(500, "The answer could not be made\n");
            }
            finish(exchange, std::move(response));
        });
        if (!queued) finish(exchange, textAnswer(503, "Stopping\n"));
    }

    HttpResponse unauthorized() const {
        HttpResponse response = textAnswer(401, "Unauthorized\n");
        response.headers.emplace_back("WWW-Authenticate", "Basic");
        return response;
    }

    // Routes a request whose access was granted: 404 and 405 here, a handler on its thread.
    MHD_Result route(MHD_Connection* c, const std::shared_ptr<Exchange>& exchange, HttpRequest request, bool suspended) {
        const HttpHandler* handler = routes.find(request.method, request.path);
        if (handler == nullptr) {
            const std::string allow = routes.allowed(request.path);
            HttpResponse refusal = allow.empty() ? textAnswer(404, "Not found: try /metrics\n")
                                                 : textAnswer(405, "Method not allowed\n");
            if (!allow.empty()) refusal.headers.emplace_back("Allow", allow);
            if (suspended) {
                finish(exchange, std::move(refusal));
                return MHD_YES;
            }
            return queue(c, refusal);
        }
        if (!suspended) MHD_suspend_connection(c);
        runHandler(exchange, handler, std::move(request));
        return MHD_YES;
    }

    MHD_Result onRequest(MHD_Connection* c, const char* url, const char* method, std::size_t* uploadSize,
                         std::shared_ptr<Exchange>& exchange) {
        bool ready = false;
        {
            std::lock_guard lock(mutex);
            ready = exchange->ready;
        }
        if (ready) return queue(c, exchange->response);
        // An answer queued at the first call, before any body has been read, would make
        // libmicrohttpd close the connection after it: the request is taken whole first. (So a
        // client that sends its request and closes its side at once may go unanswered:
        // libmicrohttpd ends a connection whose read finds the end before it is dispatched.)
        if (!exchange->headSeen) {
            exchange->headSeen = true;
            return MHD_YES;
        }
        if (*uploadSize != 0 || exchange->dispatched) {
            *uploadSize = 0;  // a body nobody asked for is read and dropped
            return MHD_YES;
        }
        exchange->dispatched = true;
        exchange->connection = c;
        track(c, Phase::Busy);
        {
            std::lock_guard lock(mutex);
            if (stopping) return queue(c, textAnswer(503, "Stopping\n"), true);
        }

        HttpRequest request;
        request.method = method ? method : "";
        request.path = url ? url : "";
        // An absolute-form target ("GET http://host/metrics"): its path is what is served.
        if (const std::size_t scheme = request.path.find("://");
            scheme != std::string::npos && request.path.find('/') > scheme) {
            const std::size_t slash = request.path.find('/', scheme + 3);
            request.path = slash == std::string::npos ? "/" : request.path.substr(slash);
            if (const std::size_t q = request.path.find('?'); q != std::string::npos) request.path.resize(q);
        }
        if (const std::size_t q = exchange->uri.find('?'); q != std::string::npos) request.query = exchange->uri.substr(q + 1);
        MHD_get_connection_values(
            c, MHD_HEADER_KIND,
            [](void* cls, MHD_ValueKind, const char* key, const char* value) -> MHD_Result {
                static_cast<HttpRequest*>(cls)->headers.emplace_back(key ? key : "", value ? value : "");
                return MHD_YES;
            },
            &request);

        if (!web || web->users.empty()) return route(c, exchange, std::move(request), false);

        const auto credentials = basicCredentials(request.header("Authorization"));
        if (!credentials) return queue(c, unauthorized());
        const auto digest = GoodCredentials::digest(credentials->first, credentials->second);
        if (good.contains(digest)) {
            request.user = credentials->first;
            return route(c, exchange, std::move(request), false);
        }
        // bcrypt takes tens of milliseconds by design: it runs on a thread of its own, one check
        // at a time, so wrong passwords at any rate cost one core at most and hold up neither
        // this thread nor the handlers; credentials found good skip it from then on.
        MHD_suspend_connection(c);
        auto user = credentials->first;
        auto password = credentials->second;
        const bool queued = passwords->push(
            [this, exchange, digest, user = std::move(user), password = std::move(password), request = std::move(request)]() mutable {
                const auto known = web->users.find(user);
                const bool match = bcryptMatches(password, known == web->users.end() ? kUnknownUserHash : known->second);
                gnutls_memset(password.data(), 0, password.size());
                if (!match || known == web->users.end()) {
                    finish(exchange, unauthorized());
                    return;
                }
                good.add(digest);
                request.user = user;
                route(exchange->connection, exchange, std::move(request), true);
            });
        if (!queued) {
            HttpResponse busy = textAnswer(429, "Too many password checks waiting\n");
            busy.headers.emplace_back("Retry-After", "1");
            finish(exchange, std::move(busy));
        }
        return MHD_YES;
    }
};

namespace {

void* onUri(void*, const char* uri, MHD_Connection*) {
    auto exchange = std::make_shared<Exchange>();
    exchange->uri = uri ? uri : "";
    return new std::shared_ptr<Exchange>(std::move(exchange));
}

MHD_Result onAccess(void* cls, MHD_Connection* connection, const char* url, const char* method, const char*,
                    const char*, std::size_t* uploadSize, void** requestContext) {
    auto* state = static_cast<HttpServer::State*>(cls);
    if (*requestContext == nullptr) *requestContext = onUri(nullptr, url, connection);
    auto& exchange = *static_cast<std::shared_ptr<Exchange>*>(*requestContext);
    return state->onRequest(connection, url, method, uploadSize, exchange);
}

void onCompleted(void* cls, MHD_Connection* connection, void** requestContext, MHD_RequestTerminationCode) {
    auto* state = static_cast<HttpServer::State*>(cls);
    delete static_cast<std::shared_ptr<Exchange>*>(*requestContext);
    *requestContext = nullptr;
    state->track(connection, Phase::Head);
}

// VerifyClientCertIfGiven: no certificate passes, one that does not verify against the client CAs
// ends the handshake.
int verifyIfGiven(gnutls_session_t session) {
    unsigned count = 0;
    if (gnutls_certificate_get_peers(session, &count) == nullptr || count == 0) return 0;
    unsigned status = 0;
    return gnutls_certificate_verify_peers2(session, &status) == 0 && status == 0 ? 0 : -1;
}

void onConnection(void* cls, MHD_Connection* connection, void**, MHD_ConnectionNotificationCode code) {
    auto* state = static_cast<HttpServer::State*>(cls);
    std::lock_guard lock(state->mutex);
    if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
        state->connections.erase(connection);
        state->changed.notify_all();
        return;
    }
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    // The client certificate is asked for, required and verified by GnuTLS in the handshake, as
    // client_auth_type says: a client that fails is refused before it sends a byte of HTTP.
    if (state->web && state->web->tls && state->web->tls->clientAuth != WebConfig::ClientAuth::None) {
        const MHD_ConnectionInfo* tls = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_GNUTLS_SESSION);
        auto* session = tls ? static_cast<gnutls_session_t>(tls->tls_session) : nullptr;
        if (session != nullptr) {
            using CA = WebConfig::ClientAuth;
            const CA mode = state->web->tls->clientAuth;
            const bool required = mode == CA::RequireAny || mode == CA::RequireAndVerify;
            gnutls_certificate_server_set_request(session, required ? GNUTLS_CERT_REQUIRE : GNUTLS_CERT_REQUEST);
            if (mode == CA::RequireAndVerify) gnutls_session_set_verify_cert(session, nullptr, 0);
            if (mode == CA::VerifyIfGiven) gnutls_session_set_verify_function(session, &verifyIfGiven);
        }
    }
    Tracked tracked;
    tracked.fd = info ? info->connect_fd : -1;
    tracked.since = Clock::now();
    state->connections.emplace(connection, tracked);
}

void onLog(void* cls, const char* format, va_list arguments) {
    auto* state = static_cast<HttpServer::State*>(cls);
    char line[512];
    std::vsnprintf(line, sizeof line, format, arguments);
    std::lock_guard lock(state->mutex);
    if (state->firstLog.empty()) state->firstLog = line;
}

}  // namespace

HttpServer::HttpServer(const std::string& listen, Routes routes, std::shared_ptr<const WebConfig> web, ServerLimits limits)
    : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.routes = std::move(routes);
    s.web = std::move(web);
    s.limits = limits;
    s.listenFd = listenOn(listen);
    sockaddr_storage bound{};
    socklen_t boundLength = sizeof bound;
    if (::getsockname(s.listenFd, reinterpret_cast<sockaddr*>(&bound), &boundLength) == 0)
        s.port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6&>(bound).sin6_port
                                                   : reinterpret_cast<const sockaddr_in&>(bound).sin_port);

    const unsigned threads = limits.handlerThreads != 0 ? limits.handlerThreads
                                                        : std::clamp(std::thread::hardware_concurrency(), 2u, 16u);
    s.handlers = std::make_unique<WorkQueue>(threads, static_cast<std::size_t>(-1));
    s.passwords = std::make_unique<WorkQueue>(1, limits.pendingPasswordChecks);

    unsigned flags = MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG;
    std::vector<MHD_OptionItem> options = {
        {MHD_OPTION_LISTEN_SOCKET, s.listenFd, nullptr},
        {MHD_OPTION_CONNECTION_LIMIT, static_cast<intptr_t>(connectionBudget(limits.total)), nullptr},
        {MHD_OPTION_PER_IP_CONNECTION_LIMIT, static_cast<intptr_t>(limits.perClient), nullptr},
        {MHD_OPTION_CONNECTION_TIMEOUT, static_cast<intptr_t>(limits.idleTime.count()), nullptr},
        {MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<intptr_t>(limits.requestHead), nullptr},
        {MHD_OPTION_STRICT_FOR_CLIENT, 1, nullptr},
        {MHD_OPTION_URI_LOG_CALLBACK, reinterpret_cast<intptr_t>(&onUri), nullptr},
        {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&onCompleted), &s},
        {MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<intptr_t>(&onConnection), &s},
        {MHD_OPTION_EXTERNAL_LOGGER, reinterpret_cast<intptr_t>(&onLog), &s},
    };
    if (s.web && s.web->tls) {
        flags |= MHD_USE_TLS;
        const auto& tls = *s.web->tls;
        options.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char*>(tls.certificate.c_str())});
        options.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(tls.key.c_str())});
        options.push_back({MHD_OPTION_HTTPS_PRIORITIES, 0, const_cast<char*>(tls.priorities.c_str())});
        if (!tls.clientCAs.empty())
            options.push_back({MHD_OPTION_HTTPS_MEM_TRUST, 0, const_cast<char*>(tls.clientCAs.c_str())});
    }
    options.push_back({MHD_OPTION_END, 0, nullptr});
    s.daemon = MHD_start_daemon(flags, 0, nullptr, nullptr, &onAccess, &s, MHD_OPTION_ARRAY, options.data(), MHD_OPTION_END);
    if (s.daemon == nullptr) {
        ::close(s.listenFd);
        s.handlers->stop();
        s.passwords->stop();
        std::string reason = s.firstLog.empty() ? "the HTTP server did not start" : s.firstLog;
        while (!reason.empty() && std::isspace(static_cast<unsigned char>(reason.back()))) reason.pop_back();
        throw std::runtime_error(reason);
    }
    s.sweeper = std::thread([&s] { s.sweep(); });
}

HttpServer::~HttpServer() { stop(); }

int HttpServer::port() const { return state_->port; }

void HttpServer::stop() {
    State& s = *state_;
    if (s.daemon == nullptr) return;
    // No new connections; the listening socket is ours again.
    const MHD_socket listening = MHD_quiesce_daemon(s.daemon);
    {
        std::unique_lock lock(s.mutex);
        s.stopping = true;
        // The answers being made or sent go out whole; connections waiting for a request end below.
        s.changed.wait_for(lock, std::chrono::seconds(2), [&s] {
            return std::none_of(s.connections.begin(), s.connections.end(),
                                [](const auto& entry) { return entry.second.phase != Phase::Head; });
        });
        s.stopped = true;
    }
    s.sweeperWake.notify_all();
    {
        std::lock_guard lock(s.resumeMutex);
        s.daemonGone = true;
    }
    MHD_stop_daemon(s.daemon);
    s.daemon = nullptr;
    if (listening != MHD_INVALID_SOCKET) ::close(listening);
    s.handlers->stop();
    s.passwords->stop();
    if (s.sweeper.joinable()) s.sweeper.join();
}

std::unique_ptr<HttpServer> makeServer(const std::string& listen, std::shared_ptr<const prometheus::Collectable> metrics) {
    return std::make_unique<HttpServer>(listen, exporterRoutes(std::move(metrics)));
}

std::optional<std::string> listenOption(const std::string& listen) {
    const std::size_t colon = listen.rfind(':');
    if (colon == std::string::npos || colon == 0 || !isPort(std::string_view(listen).substr(colon + 1))) return std::nullopt;
    const std::string_view host = std::string_view(listen).substr(0, colon);
    if (host.front() == '[') {
        if (host.size() < 3 || host.back() != ']') return std::nullopt;
        // An IPv6 literal, a zone ("fe80::1%eth0") allowed.
        addrinfo hints{};
        hints.ai_family = AF_INET6;
        hints.ai_flags = AI_NUMERICHOST;
        addrinfo* found = nullptr;
        if (::getaddrinfo(std::string(host.substr(1, host.size() - 2)).c_str(), nullptr, &hints, &found) != 0) return std::nullopt;
        ::freeaddrinfo(found);
    } else if (host.find_first_of(":[], ") != std::string_view::npos) {
        return std::nullopt;  // an IPv6 address needs its brackets
    }
    return listen;
}

bool isLoopbackListen(const std::string& listen) {
    const std::string host = listen.substr(0, listen.rfind(':'));
    if (host == "localhost" || host == "[::1]") return true;
    in_addr v4{};
    return ::inet_pton(AF_INET, host.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

int serve(const ServeOptions& options) {
    const auto listen = listenOption(options.listen);
    if (!listen) {
        std::cerr << "kzsysmon: --listen wants HOST:PORT, not \"" << options.listen << "\"\n";
        return 2;
    }
    // The patterns are checked before anything starts; the collector below compiles its own.
    try {
        (void)Collector({}, nullptr, {}, {options.diskExclude, options.interfaceExclude}, options.processPatterns);
    } catch (const std::invalid_argument& error) {
        std::cerr << "kzsysmon: " << error.what() << '\n';
        return 2;
    }
    std::shared_ptr<const WebConfig> web;
    if (!options.webConfig.empty()) {
        try {
            web = WebConfig::load(options.webConfig);
        } catch (const std::invalid_argument& error) {
            std::cerr << "kzsysmon: --web-config " << options.webConfig << ": " << error.what() << '\n';
            return 2;
        }
    }
    // A file that sets neither (an empty one) protects nothing either.
    if (!isLoopbackListen(*listen) && !(web && (web->tls || !web->users.empty()))) {
        std::cerr << "kzsysmon: warning: " << *listen
                  << " is reachable from other hosts and served without TLS or authentication (see --web-config)\n";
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
                                                 Exclusions{options.diskExclude, options.interfaceExclude},
                                                 options.processPatterns, options.processStates);

    std::unique_ptr<HttpServer> server;
    try {
        server = std::make_unique<HttpServer>(*listen, exporterRoutes(collector), web);
    } catch (const std::exception& error) {
        std::cerr << "kzsysmon: cannot listen on " << options.listen << ": " << error.what() << '\n';
        return 1;
    }
    if (smart) smart->start();
    setDashboardSmart(smart.get());

    const std::string host = options.listen.substr(0, options.listen.rfind(':'));
    std::cout << "kzsysmon: serving " << (web && web->tls ? "https" : "http") << "://" << host << ':' << server->port()
              << "/metrics" << std::endl;

    int signal = 0;
    while (sigwait(&stopSignals, &signal) != 0) {
    }

    // A refresh inside smartctl is cut short by ending its process group (which would otherwise
    // outlive the exporter); the cache itself stays for the scrapes still being answered.
    const bool smartEnded = !smart || smart->stop(std::chrono::seconds(2));
    // Stops accepting and waits for the answers in flight, so no scrape outlives the collector.
    server->stop();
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
