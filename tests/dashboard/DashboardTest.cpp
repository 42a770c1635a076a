// The dashboard's answers, independent of any HTTP server: paths, methods, hostile requests, the
// security headers, and the embedded page's own rules (no inline script, text only).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>
#include <string>

#include "serve/Dashboard.h"
#include "serve/DashboardAssets.h"
#include "serve/Snapshot.h"

namespace kzsysmon::serve {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Names are compared with exact case and the first match wins. A missing header reads as an empty
// string, so a check for a non-empty value also fails when the header is absent.
std::string header(const DashboardAnswer& answer, std::string_view name) {
    for (const auto& [n, v] : answer.headers)
        if (n == name) return v;
    return {};
}

// Turns a declined path into an exception, which fails the test, so callers can read the fields
// without testing an optional. Paths meant to be declined must call answerDashboard directly.
DashboardAnswer ask(std::string_view method, std::string_view path, std::string_view query = {}) {
    const auto answer = answerDashboard({method, path, query, {}});
    if (!answer) throw std::logic_error("no answer for " + std::string(path));
    return *answer;
}

// Looks the path up in the embedded table by exact match. An unknown path gives an empty view,
// which is why callers check for emptiness before they search the text.
std::string_view asset(std::string_view path) {
    for (std::size_t i = 0; i < assets::kEmbeddedFileCount; ++i)
        if (assets::kEmbeddedFiles[i].path == path) return assets::kEmbeddedFiles[i].body;
    return {};
}

// A builder that restores the presentation's own when the test ends.
struct Builder {
    explicit Builder(SnapshotBuilder builder) { registerSnapshotBuilder(builder); }
    // Puts back snapshotText and not whichever builder was registered before, so nested Builders
    // would not return to the outer one.
    ~Builder() { registerSnapshotBuilder(snapshotText); }
};

TEST(Dashboard, AnswersItsPathsAndLeavesTheOthersToTheServer) {
    struct Case {
        std::string_view method, path, query;
        int status;
        std::string_view type;  // a prefix of the Content-Type
    };
    // A fixed body keeps the 200 answers independent of the machine the test runs on. It must be
    // registered before the first request for the snapshot.
    const Builder stub([](const SmartCache*) { return std::string("{\"sampleTime\":null}"); });
    // Known paths answer 200 to GET and HEAD, unknown names under /assets/ give 404, and other
    // methods give 405. Methods and asset names are case-sensitive, so "get" and "DASHBOARD.JS"
    // are refused.
    const Case cases[] = {
        {"GET", "/", "", 200, "text/html"},
        {"HEAD", "/", "", 200, "text/html"},
        {"GET", "/assets/dashboard.js", "", 200, "text/javascript"},
        {"GET", "/assets/dashboard.css", "", 200, "text/css"},
        {"GET", "/assets/uPlot.iife.min.js", "", 200, "text/javascript"},
        {"GET", "/assets/uPlot.min.css", "", 200, "text/css"},
        {"GET", "/api/v1/snapshot", "", 200, "application/json"},
        // Queries are ignored, whatever they hold; nothing outside the table is ever read.
        {"GET", "/api/v1/snapshot", "a=<script>alert(1)</script>&%00&%ZZ&;&&=", 200, "application/json"},
        {"GET", "/", "poll=50%27%22%3E%3Cscript%3E", 200, "text/html"},
        {"GET", "/assets/", "", 404, "text/plain"},
        {"GET", "/assets/../../etc/passwd", "", 404, "text/plain"},
        {"GET", "/assets/%2e%2e/metrics", "", 404, "text/plain"},
        {"GET", "/assets/dashboard.js/", "", 404, "text/plain"},
        {"GET", "/assets/DASHBOARD.JS", "", 404, "text/plain"},
        {"POST", "/", "", 405, "text/plain"},
        {"PUT", "/api/v1/snapshot", "", 405, "text/plain"},
        {"DELETE", "/assets/dashboard.js", "", 405, "text/plain"},
        {"get", "/", "", 405, "text/plain"},
        {"", "/", "", 405, "text/plain"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + std::string(c.path) + "?" + std::string(c.query));
        const DashboardAnswer answer = ask(c.method, c.path, c.query);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_THAT(header(answer, "Content-Type"), ::testing::StartsWith(std::string(c.type)));
        // Every answer, errors too, carries the policy: no script but the page's own files.
        EXPECT_THAT(header(answer, "Content-Security-Policy"), HasSubstr("script-src 'self'"));
        EXPECT_THAT(header(answer, "Content-Security-Policy"), HasSubstr("default-src 'none'"));
        EXPECT_THAT(header(answer, "Content-Security-Policy"), Not(HasSubstr("unsafe")));
        EXPECT_EQ(header(answer, "X-Content-Type-Options"), "nosniff");
        // One query above holds this very text, so finding it in the body would mean the query was
        // echoed.
        EXPECT_THAT(answer.body, Not(HasSubstr("<script>alert")));
        // HTTP requires a 405 to list the allowed methods in Allow.
        if (c.status == 405) {
            EXPECT_EQ(header(answer, "Allow"), "GET, HEAD");
        }
    }
    // These get no answer at all, not a 404, which leaves them to the server. A trailing slash
    // matters: "/api/v1/snapshot/" is declined, while "/assets/dashboard.js/" is answered with
    // 404.
    for (std::string_view other : {"/metrics", "/metrics/", "/index.html", "/api/v1/snapshot/", "/api/v1", "//", ""})
        EXPECT_FALSE(answerDashboard({"GET", other, "", {}})) << other;
}

TEST(Dashboard, HostileHeadersChangeNothing) {
    const Builder stub([](const SmartCache*) { return std::string("{}"); });
    const std::string huge(16000, 'A');
    // The baseline comes from the same stub, so any difference below can only come from the
    // request headers.
    const DashboardAnswer plain = ask("GET", "/api/v1/snapshot");
    const auto hostile = answerDashboard({"GET", "/api/v1/snapshot", "",
                                          {{"Accept-Encoding", "gzip, br, \r\nX: y"}, {"Host", "<script>"},
                                           {"X-Forwarded-For", huge}, {"", ""}, {"Cookie", "\xff\xfe"}}});
    ASSERT_TRUE(hostile);
    EXPECT_EQ(hostile->status, 200);
    // Body and headers must both match the baseline, so an Accept-Encoding that offers gzip does
    // not change the encoding and no header value is reflected.
    EXPECT_EQ(hostile->body, plain.body);
    EXPECT_EQ(hostile->headers, plain.headers);
}

TEST(Dashboard, TheSnapshotFailsAloneWhenItCannotBeBuilt) {
    {
        // No builder at all is 503, while one that throws is 500. The inner scopes matter: each
        // Builder is destroyed, and snapshotText restored, before the next part runs.
        const Builder none(nullptr);
        EXPECT_EQ(ask("GET", "/api/v1/snapshot").status, 503);
    }
    {
        const Builder throwing([](const SmartCache*) -> std::string { throw std::bad_alloc(); });
        EXPECT_EQ(ask("GET", "/api/v1/snapshot").status, 500);
        // Asked while the throwing builder is still registered, to show that the page does not
        // depend on the snapshot.
        EXPECT_EQ(ask("GET", "/").status, 200);
    }
    EXPECT_EQ(ask("GET", "/assets/dashboard.js").status, 200);
}

TEST(Dashboard, ThePageLoadsOnlyEmbeddedFilesAndRunsNoInlineScript) {
    // Copied into a string because the regex iterators below need string iterators that stay valid
    // for the whole loop.
    const std::string page(asset("/"));
    ASSERT_FALSE(page.empty());
    // Every file the page names is embedded.
    const std::regex reference(R"re((?:src|href)="(/assets/[^"]+)")re");
    int references = 0;
    for (auto it = std::sregex_iterator(page.begin(), page.end(), reference); it != std::sregex_iterator(); ++it) {
        ++references;
        EXPECT_FALSE(asset((*it)[1].str()).empty()) << (*it)[1].str();
    }
    // Without a minimum, a pattern that matched nothing would let the loop above pass without
    // checking a single file.
    EXPECT_GE(references, 4);
    // No inline script and no handler attributes, which the policy would block anyway.
    EXPECT_FALSE(std::regex_search(page, std::regex(R"(<script(?![^>]*\bsrc=)[^>]*>)"))) << "inline script";
    // The whitespace before "on" keeps names such as "content=" from matching, while " onclick ="
    // is caught in any letter case.
    EXPECT_FALSE(std::regex_search(page, std::regex(R"(\son[a-z]+\s*=)", std::regex::icase))) << "handler attribute";
    EXPECT_THAT(page, Not(HasSubstr("style=")));
    EXPECT_THAT(page, Not(HasSubstr("http://")));
    EXPECT_THAT(page, Not(HasSubstr("https://")));
}

TEST(Dashboard, ThePageScriptWritesMachineValuesAsTextOnly) {
    const std::string script(asset("/assets/dashboard.js"));
    ASSERT_FALSE(script.empty());
    // This is a plain substring search over the whole script, so even a comment that mentions one
    // of these names fails the test.
    for (const char* markupSink : {"innerHTML", "outerHTML", "insertAdjacentHTML", "document.write", "eval(",
                                   "new Function", "setAttribute(\"on", "srcdoc", "createContextualFragment"})
        EXPECT_THAT(script, Not(HasSubstr(markupSink))) << markupSink;
    EXPECT_THAT(script, HasSubstr("textContent"));
    // Nothing but this origin's snapshot is fetched.
    EXPECT_THAT(script, HasSubstr("fetch(\"/api/v1/snapshot\""));
    // Covers https as well, and forbids the letters anywhere in the script, comments included.
    EXPECT_THAT(script, Not(HasSubstr("http")));
}

}  // namespace
}  // namespace kzsysmon::serve
