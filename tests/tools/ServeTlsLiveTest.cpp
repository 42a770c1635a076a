// `kzsysmon serve --web-config`: TLS, basic auth and client certificates on this machine, with
// curl and openssl as the clients and the certificate authority, and Prometheus scraping through
// TLS and basic auth.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "ServeProcess.h"

using namespace std::chrono_literals;
using kz::test::Child;
using kz::test::Clock;

namespace {

// bcrypt hashes of "secret": cost 4 (quick) and cost 10 (as `htpasswd -B` makes them).
constexpr const char* kQuickHash = "$2b$04$OrVUfitewTxm9l4JDcFJKuOKeh9e6tNhVOf/wa290KTA0qshARKKy";
// Bcrypt's cost is an exponent, so a check against this hash takes 2^10 rounds where the quick one
// takes 2^4, 64 times the work.
constexpr const char* kSlowHash = "$2b$10$abcdefghijklmnopqrstuuqflPDzB6gcMhKa1rZqKiun2YGL5sa2u";

// The stream is a temporary, closed at the end of the statement, so the text is on disk before a
// child process opens the file. Existing content is replaced.
void writeFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// A certificate authority, a server certificate for 127.0.0.1 and localhost and a client
// certificate it signed, and a self-signed client certificate it did not.
class TlsFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, but TearDown still runs, with
        // dir_ empty.
        if (::access("/usr/bin/openssl", X_OK) != 0 || ::access("/usr/bin/curl", X_OK) != 0)
            GTEST_SKIP() << "needs openssl and curl";
        // mkdtemp writes the chosen name over the six X's, so it needs a buffer it may change.
        // dir_ takes the name only once the directory exists.
        std::string pattern = ::testing::TempDir() + "kztls.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        const std::string script =
            "set -e; cd \"$0\"\n"
            "key='-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes'\n"
            "openssl req -x509 $key -keyout ca.key -out ca.crt -subj /CN=kz-test-ca -days 2 2>/dev/null\n"
            "printf 'subjectAltName=IP:127.0.0.1,IP:::1,DNS:localhost\\n' > server.ext\n"
            "openssl req $key -keyout server.key -out server.csr -subj /CN=localhost 2>/dev/null\n"
            "openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out server.crt -days 2 "
            "-extfile server.ext 2>/dev/null\n"
            "openssl req $key -keyout client.key -out client.csr -subj /CN=kz-scraper 2>/dev/null\n"
            "openssl x509 -req -in client.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out client.crt -days 2 2>/dev/null\n"
            "openssl req -x509 $key -keyout stranger.key -out stranger.crt -subj /CN=stranger -days 2 2>/dev/null\n";
        Child make({"/bin/sh", "-c", script, dir_});
        ASSERT_EQ(make.wait(60s), 0) << make.errors();
    }
    // dir_ is empty when SetUp skipped or could not make the directory, and then there is nothing
    // to remove.
    void TearDown() override {
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }

    // Returns the full path for --web-config. The texts name server.crt, ca.crt and the like
    // without a directory, so the tests count on the server finding them beside this file. A
    // second call with the same name overwrites the first.
    std::string config(const std::string& name, const std::string& text) {
        writeFile(dir_ + "/" + name, text);
        return dir_ + "/" + name;
    }

    // curl's HTTP status for the URL ("000" when no HTTP answer came, the TLS handshake refused).
    std::string curl(int port, std::vector<std::string> extra, const std::string& path = "/metrics") {
        // --cacert makes the test's own authority the one curl trusts. The body goes to /dev/null,
        // which leaves the -w text as what is read from standard output.
        std::vector<std::string> argv = {"/usr/bin/curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "20",
                                         "--cacert", dir_ + "/ca.crt"};
        // The extra options come after the defaults, so a repeated -w or --max-time takes the
        // place of the one above. The header check uses this to print headers instead of the
        // status code.
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back("https://127.0.0.1:" + std::to_string(port) + path);
        Child child(argv);
        // The wait is longer than curl's own limit of 20 seconds, so a stuck server shows up as
        // curl's "000" and not as a missing line.
        const std::string code = child.firstLine(30s);
        child.wait(10s);
        return code;
    }

    // Port 0 lets the system pick a free port, which is then read from the first line the server
    // prints. On failure port is set to 0, so callers must check it before they use it.
    std::unique_ptr<Child> start(const std::string& webConfig, int& port, std::string listen = "127.0.0.1:0") {
        auto child = std::make_unique<Child>(std::vector<std::string>{KZSYSMON_PATH, "serve", "--no-collector.smart",
                                                                      "--listen", listen, "--web-config", webConfig});
        const std::string line = child->firstLine(30s);
        const std::size_t colon = line.rfind(':');
        port = line.find("serving https://") != std::string::npos && colon != std::string::npos ? std::atoi(line.c_str() + colon + 1) : 0;
        return child;
    }

    // Empty until SetUp has made the directory; TearDown relies on that.
    std::string dir_;
};

TEST_F(TlsFiles, BasicAuthOverTlsLetsInTheRightPasswordOnly) {
    int port = 0;
    auto serve = start(config("web.yml", "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n"
                                         "basic_auth_users:\n  alice: " + std::string(kQuickHash) + "\n  bob: " + kSlowHash +
                                         "\nhttp_server_config:\n  headers:\n    X-Frame-Options: deny\n"),
                       port);
    // The streamed part is evaluated only when the assertion fails, so a passing run does not
    // spend the five seconds waiting for an exit status.
    ASSERT_NE(port, 0) << serve->wait(5s).value_or(-1) << serve->errors();

    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string path, code;
    };
    // The two /nope rows belong together: 404 with a password and 401 without one show that the
    // credentials are checked before the path, so a stranger can't learn which paths exist.
    const std::vector<Case> cases = {
        {"right password", {"-u", "alice:secret"}, "/metrics", "200"},
        {"right password, slow hash", {"-u", "bob:secret"}, "/metrics", "200"},
        {"right password, landing page", {"-u", "alice:secret"}, "/", "200"},
        {"right password, unknown path", {"-u", "alice:secret"}, "/nope", "404"},
        {"wrong password", {"-u", "alice:wrong"}, "/metrics", "401"},
        {"unknown user", {"-u", "mallory:secret"}, "/metrics", "401"},
        {"no credentials", {}, "/metrics", "401"},
        {"no credentials, unknown path", {}, "/nope", "401"},
        {"a password that is a prefix", {"-u", "alice:secre"}, "/metrics", "401"},
        {"TLS 1.1 at most", {"-u", "alice:secret", "--tls-max", "1.1"}, "/metrics", "000"},
        {"TLS 1.3 only", {"-u", "alice:secret", "--tlsv1.3"}, "/metrics", "200"},
    };
    // EXPECT lets the remaining rows run after a mismatch and still reaches the SIGTERM at the
    // end.
    for (const Case& c : cases) EXPECT_EQ(curl(port, c.args, c.path), c.code) << c.what;

    // Plain HTTP to the TLS port gets no answer.
    EXPECT_EQ(kz::test::get(port, "/metrics", 5s).status, 0);
    // The configured header and the challenge on every answer.
    EXPECT_EQ(curl(port, {"-o", "/dev/null", "-w", "|%header{x-frame-options}|%header{www-authenticate}"}), "|deny|Basic");
    ::kill(serve->pid(), SIGTERM);
    // SIGTERM has to lead to an orderly exit with status 0, not to death by the signal.
    EXPECT_EQ(serve->wait(20s), 0);
}

// A client certificate is checked in the handshake: one signed by the configured CA gets in, one
// it did not sign and none at all are refused before any HTTP.
TEST_F(TlsFiles, ClientCertificatesAreRequiredAndVerified) {
    int port = 0;
    auto serve = start(config("mtls.yml", "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n"
                                          "  client_auth_type: RequireAndVerifyClientCert\n  client_ca_file: ca.crt\n"
                                          "  min_version: TLS13\n"),
                       port);
    ASSERT_NE(port, 0) << serve->wait(5s).value_or(-1) << serve->errors();
    // This success shows that the certificates and the server work, so the refusals below can be
    // put down to the one thing each of them changes.
    EXPECT_EQ(curl(port, {"--cert", dir_ + "/client.crt", "--key", dir_ + "/client.key"}), "200");
    // In TLS 1.3 the client may finish its side of the handshake before the server turns it down.
    // curl still prints "000" then, as no HTTP status line arrives.
    EXPECT_EQ(curl(port, {}), "000") << "no client certificate";
    EXPECT_EQ(curl(port, {"--cert", dir_ + "/stranger.crt", "--key", dir_ + "/stranger.key"}), "000")
        << "a certificate the CA did not sign";
    // The certificate is the accepted one, which leaves the protocol version as the only reason
    // for the refusal.
    EXPECT_EQ(curl(port, {"--cert", dir_ + "/client.crt", "--key", dir_ + "/client.key", "--tls-max", "1.2"}), "000")
        << "below min_version";
    ::kill(serve->pid(), SIGTERM);
    EXPECT_EQ(serve->wait(20s), 0);

    // VerifyClientCertIfGiven: none is fine, a wrong one is not.
    auto optional = start(config("given.yml", "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n"
                                              "  client_auth_type: VerifyClientCertIfGiven\n  client_ca_file: ca.crt\n"),
                          port);
    // start() has overwritten port with the second server's, so the requests below go to that one.
    ASSERT_NE(port, 0) << optional->wait(5s).value_or(-1) << optional->errors();
    EXPECT_EQ(curl(port, {}), "200");
    EXPECT_EQ(curl(port, {"--cert", dir_ + "/client.crt", "--key", dir_ + "/client.key"}), "200");
    EXPECT_EQ(curl(port, {"--cert", dir_ + "/stranger.crt", "--key", dir_ + "/stranger.key"}), "000");
    ::kill(optional->pid(), SIGTERM);
    EXPECT_EQ(optional->wait(20s), 0);
}

// Handshakes that stop half-way and a stream of wrong passwords (each a cost-10 bcrypt) hold up
// neither the client whose password is known good nor a new TLS client.
TEST_F(TlsFiles, HalfHandshakesAndWrongPasswordsHoldUpNoOne) {
    int port = 0;
    auto serve = start(config("web.yml", "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n"
                                         "basic_auth_users:\n  alice: " + std::string(kQuickHash) + "\n  bob: " + kSlowHash + "\n"),
                       port);
    ASSERT_NE(port, 0) << serve->wait(5s).value_or(-1) << serve->errors();
    // An ASSERT, because the rest of the test is about a client whose password has been accepted
    // once before the load begins.
    ASSERT_EQ(curl(port, {"-u", "alice:secret"}), "200");  // known good from here on

    // 32 handshakes cut after the first bytes of a ClientHello.
    std::vector<int> halves;
    for (int i = 0; i < 32; ++i) {
        const int fd = kz::test::connectLoopback(port);
        ASSERT_GE(fd, 0);
        ::send(fd, "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11, MSG_NOSIGNAL);
        // The sockets stay open so that the server keeps waiting for the rest of each handshake;
        // closing one would end its handshake at once.
        halves.push_back(fd);
    }
    // 12 clients sending wrong passwords for bob back to back.
    std::atomic<bool> flooding{true};
    // Shared by the twelve threads and the test's own thread, hence atomic.
    std::atomic<int> refused{0}, wrongAnswers{0};
    // The threads hold references to locals of this test, and destroying a thread that was not
    // joined ends the process. So nothing between here and the joins may return early, which rules
    // out ASSERT.
    std::vector<std::thread> flood;
    for (int i = 0; i < 12; ++i)
        flood.emplace_back([&] {
            // The flag is read between requests, so a thread finishes the curl it is in before it
            // stops, and the join may have to wait for that.
            while (flooding) {
                const std::string code = curl(port, {"-u", "bob:wrong"});
                // 429 counts as a proper refusal next to 401. Anything else, such as a "000" from
                // a connection that got no answer, is a wrong answer.
                if (code == "401" || code == "429") ++refused;
                else ++wrongAnswers;
            }
        });
    // Gives the flood time to build up before the good client is measured.
    std::this_thread::sleep_for(1s);
    int good = 0;
    // Each call is a new curl process and so a new TLS handshake. The limit of 5 seconds replaces
    // the default 20, so an answer that comes too late reads "000" and is not counted.
    for (int i = 0; i < 5; ++i) good += curl(port, {"-u", "alice:secret", "--max-time", "5"}) == "200" ? 1 : 0;
    flooding = false;
    for (auto& t : flood) t.join();
    EXPECT_EQ(good, 5) << "a known client waited behind the wrong passwords";
    // Without this the test could pass with no wrong password ever having been answered.
    EXPECT_GT(refused.load(), 0);
    EXPECT_EQ(wrongAnswers.load(), 0);
    // Closed only now, so the half-open handshakes were pending during all the measurements.
    for (int fd : halves) ::close(fd);
    ::kill(serve->pid(), SIGTERM);
    EXPECT_EQ(serve->wait(20s), 0);
}

// A wrong file is refused at start with one line naming the fault, status 2.
TEST_F(TlsFiles, AWrongFileIsOneLineAndStatusTwo) {
    // A valid section that ends in a newline. The cases append lines indented by two spaces, which
    // makes them further keys of tls_server_config.
    const std::string pair = "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n";
    // says is a piece of text the error line must contain, usually the offending key or value.
    struct Case {
        const char* what;
        std::string text, says;
    };
    const std::vector<Case> cases = {
        {"not YAML", "tls_server_config: [\n", "not YAML"},
        {"a misspelt key", "tls_server_config:\n  cert_filse: server.crt\n", "cert_filse"},
        {"a missing key file", "tls_server_config:\n  cert_file: server.crt\n", "missing key_file"},
        {"a certificate that is not there", "tls_server_config:\n  cert_file: nothere.crt\n  key_file: server.key\n", "nothere.crt"},
        {"a key of another certificate", "tls_server_config:\n  cert_file: server.crt\n  key_file: client.key\n", "key_file"},
        {"an unknown version", pair + "  min_version: TLS111\n", "TLS111"},
        {"an unknown client auth type", pair + "  client_auth_type: Sometimes\n", "Sometimes"},
        {"verification without a CA", pair + "  client_auth_type: RequireAndVerifyClientCert\n", "client_ca_file"},
        {"a CA without a client auth type", pair + "  client_ca_file: ca.crt\n", "client_ca_file"},
        {"a password that is no bcrypt hash", "basic_auth_users:\n  john: doe\n", "john"},
        {"a header that can't be set", "http_server_config:\n  headers:\n    Server: me\n", "Server"},
        {"cipher suites", pair + "  cipher_suites: [TLS_AES_128_GCM_SHA256]\n", "cipher_suites"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Child serve({KZSYSMON_PATH, "serve", "--listen", "127.0.0.1:0", "--web-config", config("bad.yml", c.text)});
        // A server that accepted the file would keep running and give no status 2 within the 30
        // seconds.
        EXPECT_EQ(serve.wait(30s), 2);
        const std::string errors = serve.errors();
        // Exactly one newline means exactly one finished line: neither silence nor a message
        // spread over several.
        EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
        EXPECT_NE(errors.find(c.says), std::string::npos) << errors;
    }
    // No test writes none.yml, so this covers a configuration file that does not exist.
    Child missing({KZSYSMON_PATH, "serve", "--listen", "127.0.0.1:0", "--web-config", dir_ + "/none.yml"});
    EXPECT_EQ(missing.wait(30s), 2);
}

TEST_F(TlsFiles, APrometheusServerScrapesThroughTlsAndBasicAuth) {
    if (::access("/usr/bin/prometheus", X_OK) != 0) GTEST_SKIP() << "Debian's prometheus is not installed";
    int port = 0;
    auto serve = start(config("web.yml", "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n"
                                         "basic_auth_users:\n  prometheus: " + std::string(kSlowHash) + "\n"),
                       port);
    ASSERT_NE(port, 0) << serve->wait(5s).value_or(-1) << serve->errors();
    writeFile(dir_ + "/prometheus.yml",
              "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\nscrape_configs:\n  - job_name: kzsysmon\n"
              "    scheme: https\n    tls_config:\n      ca_file: " + dir_ + "/ca.crt\n"
              "    basic_auth:\n      username: prometheus\n      password: secret\n"
              "    static_configs:\n      - targets: ['127.0.0.1:" + std::to_string(port) + "']\n");
    // Chosen beforehand, because the test has to know the port to query Prometheus on it.
    const int web = kz::test::freeLoopbackPort();
    Child prometheus({"/usr/bin/prometheus", "--config.file=" + dir_ + "/prometheus.yml", "--storage.tsdb.path=" + dir_ + "/data",
                      "--web.listen-address=127.0.0.1:" + std::to_string(web), "--log.level=error"});
    // A Go server starting its database on a loaded host may take a minute before it scrapes.
    bool up = false;
    // The sleep sits in the loop's last clause so that a continue passes through it too; otherwise
    // the loop would spin while Prometheus is not yet answering.
    for (const auto deadline = Clock::now() + 180s; !up && Clock::now() < deadline; std::this_thread::sleep_for(500ms)) {
        const auto answer = kz::test::get(web, "/api/v1/query?query=up%7Bjob%3D%22kzsysmon%22%7D");
        // The false turns exceptions off: an empty or broken body gives a discarded value, which
        // the next line skips.
        const auto document = nlohmann::json::parse(answer.body, nullptr, false);
        if (document.is_discarded() || !document.contains("data")) continue;
        // The query is up{job="kzsysmon"}, URL-encoded. Each sample's value is a pair of time and
        // text, so a successful scrape reads "1" as a string and a failed one "0". Before the
        // first scrape the result is empty and up stays false.
        for (const auto& sample : document["data"]["result"]) up |= sample["value"][1] == "1";
    }
    EXPECT_TRUE(up) << "Prometheus never scraped through TLS and basic auth";
    ::kill(prometheus.pid(), SIGTERM);
    // Prometheus is stopped before the server it scrapes, and its exit status is left unchecked,
    // as only the server's is under test.
    prometheus.wait(30s);
    ::kill(serve->pid(), SIGTERM);
    EXPECT_EQ(serve->wait(20s), 0);
}

}  // namespace
