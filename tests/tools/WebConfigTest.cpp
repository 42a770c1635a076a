// The web-configuration file's parts that need no certificate: users, headers, the empty file,
// and the bcrypt checks; the route table.

#include <gtest/gtest.h>

#include "serve/Server.h"
#include "serve/WebConfig.h"

namespace {

using kzsysmon::serve::WebConfig;

// A bcrypt hash of "secret", as the checks below show. Cost 4 is the lowest bcrypt allows, which
// keeps each check quick. A full hash has 60 characters: "$2b$", two cost digits, "$", then 53
// characters of salt and digest.
constexpr const char* kSecretCost4 = "$2b$04$OrVUfitewTxm9l4JDcFJKuOKeh9e6tNhVOf/wa290KTA0qshARKKy";

TEST(WebConfig, UsersHeadersAndTheEmptyFile) {
    const auto empty = WebConfig::parse("", ".");
    EXPECT_FALSE(empty->tls);
    EXPECT_TRUE(empty->users.empty());

    const auto config = WebConfig::parse(std::string("basic_auth_users:\n  alice: ") + kSecretCost4 +
                                             "\nhttp_server_config:\n  http2: false\n  headers:\n    X-Frame-Options: deny\n"
                                             "tls_server_config: {}\n",
                                         ".");
    EXPECT_FALSE(config->tls) << "an empty tls_server_config is plain HTTP";
    ASSERT_EQ(config->users.count("alice"), 1u);
    // This has to be an ASSERT: the next line indexes headers[0], which must not run on an empty
    // list.
    ASSERT_EQ(config->headers.size(), 1u);
    EXPECT_EQ(config->headers[0].second, "deny");

    struct Case {
        const char* text;
        const char* says;
    };
    // Each row pairs a refused text with a fragment its error must contain, so the message points
    // at the offending key, user or value. For example, a hash in another scheme must name alice,
    // and a header that may not be set must name Set-Cookie.
    const Case bad[] = {
        {"just text", "mapping"},
        {"basic_auth_users: [alice]", "mapping"},
        {"basic_auth_users:\n  alice: $2b$04$short", "alice"},
        {"basic_auth_users:\n  alice: $1$md5salt$abcdefghijklmnopqrstuv", "alice"},
        {"http_server_config:\n  headers:\n    X-Frame-Options: always", "always"},
        {"http_server_config:\n  headers:\n    Set-Cookie: x", "Set-Cookie"},
        {"http_server_config:\n  http3: true", "http3"},
        {"tls_server_config:\n  key_file: a.key", "missing cert_file"},
        {"unknown: 1", "unknown"},
    };
    for (const Case& c : bad) {
        // Only std::invalid_argument counts as a refusal. A text that parses reaches ADD_FAILURE,
        // and an exception of another type escapes the loop and fails the test.
        try {
            WebConfig::parse(c.text, ".");
            ADD_FAILURE() << c.text << ": taken";
        } catch (const std::invalid_argument& error) {
            EXPECT_NE(std::string(error.what()).find(c.says), std::string::npos) << c.text << ": " << error.what();
            EXPECT_EQ(std::string(error.what()).find('\n'), std::string::npos) << "one line";
        }
    }
}

TEST(WebConfig, BcryptHashesAreCheckedByLibxcrypt) {
    using kzsysmon::serve::bcryptMatches;
    using kzsysmon::serve::isBcryptHash;
    EXPECT_TRUE(bcryptMatches("secret", kSecretCost4));
    EXPECT_FALSE(bcryptMatches("Secret", kSecretCost4));
    EXPECT_FALSE(bcryptMatches("secre", kSecretCost4));
    EXPECT_FALSE(bcryptMatches("", kSecretCost4));
    // The explicit length 8 keeps the NUL and the x in the view; built from the bare literal it
    // would stop at 6 characters and equal "secret". A check that handed the bytes on as a C
    // string would then accept this longer password.
    EXPECT_FALSE(bcryptMatches(std::string_view("secret\0x", 8), kSecretCost4)) << "a NUL cuts no password short";
    std::string y = kSecretCost4;
    y[2] = 'y';  // $2y$ is the same algorithm
    EXPECT_TRUE(bcryptMatches("secret", y));

    EXPECT_TRUE(isBcryptHash(kSecretCost4));
    // Near misses, one rule each: empty, plain text, cost 03 below the minimum of 4, the prefix
    // letter x, 59 characters instead of 60, and the right length with a '!' outside the bcrypt
    // alphabet.
    for (const char* wrong : {"", "doe", "$2b$03$OrVUfitewTxm9l4JDcFJKuOKeh9e6tNhVOf/wa290KTA0qshARKKy",
                              "$2x$04$OrVUfitewTxm9l4JDcFJKuOKeh9e6tNhVOf/wa290KTA0qshARKKy",
                              "$2b$04$OrVUfitewTxm9l4JDcFJKuOKeh9e6tNhVOf/wa290KTA0qshARKK",
                              "$2b$04$OrVUfitewTxm9l4JDcFJKuOKeh9e6tNhVOf/wa290KTA0qshARK!y"})
        EXPECT_FALSE(isBcryptHash(wrong)) << wrong;
}

TEST(ServeRoutes, ExactPathsMethodsAndAllow) {
    using kzsysmon::serve::HttpRequest;
    using kzsysmon::serve::HttpResponse;
    kzsysmon::serve::Routes routes;
    // The handlers are placeholders that are never called here; the test looks only at whether
    // find returns a route.
    routes.add("GET", "/a", [](const HttpRequest&) { return HttpResponse{}; });
    routes.add("POST", "/a", [](const HttpRequest&) { return HttpResponse{}; });
    routes.add("GET", "/b", [](const HttpRequest&) { return HttpResponse{}; });
    EXPECT_NE(routes.find("GET", "/a"), nullptr);
    EXPECT_NE(routes.find("HEAD", "/a"), nullptr) << "GET answers HEAD";
    EXPECT_NE(routes.find("POST", "/a"), nullptr);
    EXPECT_EQ(routes.find("POST", "/b"), nullptr);
    EXPECT_EQ(routes.find("GET", "/a/"), nullptr) << "no prefix match";
    EXPECT_EQ(routes.find("get", "/a"), nullptr) << "methods are case-sensitive";
    // HEAD was never added: it is listed because GET is there. A path without routes gives an
    // empty string, so a caller can tell an unknown path from a known one asked with the wrong
    // method.
    EXPECT_EQ(routes.allowed("/a"), "GET, HEAD, POST");
    EXPECT_EQ(routes.allowed("/b"), "GET, HEAD");
    EXPECT_EQ(routes.allowed("/c"), "");

    HttpRequest request;
    // The same header under two spellings: lookup ignores case and the first entry wins, so "gzip"
    // is returned and "br" is not.
    request.headers = {{"accept-encoding", "gzip"}, {"Accept-Encoding", "br"}};
    EXPECT_EQ(request.header("ACCEPT-ENCODING"), "gzip");
    // An absent header is nullopt, which keeps it distinct from one sent with an empty value.
    EXPECT_EQ(request.header("Host"), std::nullopt);
}

}  // namespace

namespace {

TEST(ServeListenHosts, BracketsHoldAnIPv6LiteralAndLoopbackIsKnown) {
    using kzsysmon::serve::isLoopbackListen;
    using kzsysmon::serve::listenOption;
    // Accepted values come back unchanged, including an IPv4-mapped address, a zone suffix (%lo)
    // and port 0.
    for (const char* good : {"[::ffff:127.0.0.1]:80", "[fe80::1%lo]:80", "[2001:db8::1]:0"})
        EXPECT_EQ(listenOption(good), std::string(good)) << good;
    // Brackets are reserved for IPv6, so an IPv4 address or a name inside them is refused, as are
    // a malformed literal and an empty pair.
    for (const char* bad : {"[127.0.0.1]:80", "[localhost]:80", "[:::]:80", "[]:80"})
        EXPECT_EQ(listenOption(bad), std::nullopt) << bad;
    for (const char* loopback : {"127.0.0.1:1", "127.1.2.3:1", "[::1]:1", "localhost:1"})
        EXPECT_TRUE(isLoopbackListen(loopback)) << loopback;
    for (const char* other : {"0.0.0.0:1", "[::]:1", "10.0.0.1:1", "128.0.0.1:1", "example.org:1"})
        EXPECT_FALSE(isLoopbackListen(other)) << other;
}

}  // namespace
