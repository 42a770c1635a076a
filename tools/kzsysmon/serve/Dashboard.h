#pragma once

// The dashboard of `kzsysmon serve`: a page at /, its assets (embedded in the binary at build
// time) and the JSON snapshot it polls every second. Independent of the HTTP server: a request
// in, an answer out, so any server routes its paths here.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kzsysmon::serve {

class SmartCache;

struct DashboardRequest {
    std::string_view method;  // as sent ("GET", "HEAD", ...)
    std::string_view path;    // without the query
    std::string_view query;   // after '?', undecoded; ignored by every path here
    std::vector<std::pair<std::string_view, std::string_view>> headers;
};

struct DashboardAnswer {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;  // Content-Type and the security headers; no Content-Length
    std::string body;  // what a GET gets; a HEAD is answered with the same headers and this length, no body
};

// The paths answered here: "/" (the page), "/assets/NAME" and "/api/v1/snapshot", for GET and
// HEAD (405 with Allow for any other method; 404 for an asset that does not exist). Absent for
// every other path, which the server answers itself.
std::optional<DashboardAnswer> answerDashboard(const DashboardRequest& request);

// Whether answerDashboard answers the path (for servers that route by prefix).
bool isDashboardPath(std::string_view path);

// The snapshot's JSON document, written by the presentation (Snapshot.cpp, which owns the
// report's builders) and registered at start-up; smart is the running exporter's SMART cache
// (null: no SMART figures). Without a builder the snapshot is a 503.
using SnapshotBuilder = std::string (*)(const SmartCache* smart);
bool registerSnapshotBuilder(SnapshotBuilder builder);

// The SMART cache the snapshot shows, set by serve() for as long as its cache lives (null: none).
void setDashboardSmart(const SmartCache* smart);

// The headers every dashboard answer carries: no script but the page's own files, nothing
// loaded from elsewhere, no type sniffing, no framing.
const std::vector<std::pair<std::string, std::string>>& dashboardSecurityHeaders();

}  // namespace kzsysmon::serve
