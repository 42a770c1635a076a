#pragma once

// Helpers for the exporter's live tests: a `kzsysmon serve` child on a free loopback port, a
// bounded HTTP exchange, and a scrape body read as samples.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kz::test {

using Clock = std::chrono::steady_clock;

// Reads what the descriptor delivers until end of file or the deadline.
inline std::string readUntilClosed(int fd, Clock::time_point deadline) {
    std::string data;
    char buffer[65536];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        data.append(buffer, static_cast<std::size_t>(n));
    }
    return data;
}

inline int connectLoopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

// Sends the bytes and returns everything the server answers until it closes the connection (at
// most `patience`); absent when the connection can't be made. halfClose ends the sending side after
// the bytes, so a server waiting for the rest of a request sees that none comes (some servers,
// Prometheus' among them, take that as a client gone and drop a well-formed request).
inline std::optional<std::string> httpExchange(int port, const std::string& request, bool halfClose = false,
                                               std::chrono::seconds patience = std::chrono::seconds(20)) {
    const int fd = connectLoopback(port);
    if (fd < 0) return std::nullopt;
    std::size_t sent = 0;
    while (sent < request.size()) {
        const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;  // the server may close an oversized request early
        sent += static_cast<std::size_t>(n);
    }
    if (halfClose) ::shutdown(fd, SHUT_WR);
    std::string answer = readUntilClosed(fd, Clock::now() + patience);
    ::close(fd);
    return answer;
}

struct HttpAnswer {
    int status = 0;  // 0: no answer at all
    std::string body;
};

inline HttpAnswer get(int port, const std::string& path, std::chrono::seconds patience = std::chrono::seconds(20)) {
    HttpAnswer answer;
    auto raw = httpExchange(port, "GET " + path + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n", false,
                            patience);
    if (!raw || !raw->starts_with("HTTP/1.")) return answer;
    answer.status = std::atoi(raw->c_str() + 9);
    const std::size_t end = raw->find("\r\n\r\n");
    if (end != std::string::npos) answer.body = raw->substr(end + 4);
    return answer;
}

// Samples of an exposition body: "name{labels}" -> value.
inline std::map<std::string, double> samples(const std::string& body) {
    std::map<std::string, double> out;
    std::size_t start = 0;
    while (start < body.size()) {
        std::size_t end = body.find('\n', start);
        if (end == std::string::npos) end = body.size();
        const std::string line = body.substr(start, end - start);
        start = end + 1;
        if (line.empty() || line[0] == '#') continue;
        const std::size_t space = line.rfind(' ');
        if (space == std::string::npos) continue;
        out[line.substr(0, space)] = std::strtod(line.c_str() + space + 1, nullptr);
    }
    return out;
}

inline int freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// A child process with its standard output and error captured; killed and reaped at the end
// if it is still running.
class Child {
public:
    explicit Child(const std::vector<std::string>& argv) {
        int out[2], err[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(err[1]);
        out_ = out[0];
        err_ = err[0];
    }
    ~Child() {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
        if (err_ >= 0) ::close(err_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }

    // The first line on standard output, waited for at most bound.
    std::string firstLine(std::chrono::seconds bound) {
        const auto deadline = Clock::now() + bound;
        while (out_ >= 0 && lineBuffer_.find('\n') == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            pollfd p{out_, POLLIN, 0};
            if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) break;
            char buffer[512];
            const ssize_t n = ::read(out_, buffer, sizeof buffer);
            if (n <= 0) break;
            lineBuffer_.append(buffer, static_cast<std::size_t>(n));
        }
        return lineBuffer_.substr(0, lineBuffer_.find('\n'));
    }

    // Waits at most bound for the child to end; its exit status, or absent (it is then killed).
    std::optional<int> wait(std::chrono::seconds bound) {
        const auto deadline = Clock::now() + bound;
        while (!status_) {
            int raw = 0;
            const pid_t done = ::waitpid(pid_, &raw, WNOHANG);
            if (done == pid_) {
                status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
                break;
            }
            if (Clock::now() > deadline) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return status_;
    }

    // Standard error once the child has ended.
    std::string errors() { return err_ >= 0 ? readUntilClosed(err_, Clock::now() + std::chrono::seconds(5)) : ""; }

private:
    pid_t pid_ = -1;
    int out_ = -1, err_ = -1;
    std::string lineBuffer_;
    std::optional<int> status_;
};

// The port a starting `kzsysmon serve` names on its first line ("serving http://HOST:PORT/"),
// or 0 when that line does not come within 30 s.
inline int servedPort(Child& serve) {
    const std::string line = serve.firstLine(std::chrono::seconds(30));
    const std::size_t colon = line.rfind(':');
    if (line.find("serving http://") == std::string::npos || colon == std::string::npos) return 0;
    return std::atoi(line.c_str() + colon + 1);
}

// `kzsysmon serve` on a free loopback port (extra arguments appended); port() is 0 when it did
// not come up, and then startError() tells why.
class Exporter {
public:
    explicit Exporter(std::vector<std::string> arguments = {}, std::vector<std::string> prefix = {}) {
        std::vector<std::string> argv = std::move(prefix);
        argv.push_back(KZSYSMON_PATH);
        argv.push_back("serve");
        argv.push_back("--listen");
        argv.push_back("127.0.0.1:0");
        for (auto& a : arguments) argv.push_back(std::move(a));
        child_ = std::make_unique<Child>(argv);
        port_ = servedPort(*child_);
    }
    int port() const { return port_; }
    Child& child() { return *child_; }
    std::string startError() {
        child_->wait(std::chrono::seconds(5));
        return child_->errors();
    }
    // SIGTERM, then the exit status (absent: it did not end in time).
    std::optional<int> stop(int signal = SIGTERM) {
        ::kill(child_->pid(), signal);
        return child_->wait(std::chrono::seconds(20));
    }

private:
    std::unique_ptr<Child> child_;
    int port_ = 0;
};

}  // namespace kz::test
