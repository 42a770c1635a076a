#include "serve/Dashboard.h"

#include <atomic>
#include <exception>

#include "serve/DashboardAssets.h"

namespace kzsysmon::serve {

namespace {

constexpr std::string_view kSnapshotPath = "/api/v1/snapshot";
constexpr std::string_view kAssetPrefix = "/assets/";

std::atomic<SnapshotBuilder> gBuilder{nullptr};
std::atomic<const SmartCache*> gSmart{nullptr};

const assets::EmbeddedFile* embedded(std::string_view path) {
    for (std::size_t i = 0; i < assets::kEmbeddedFileCount; ++i)
        if (assets::kEmbeddedFiles[i].path == path) return &assets::kEmbeddedFiles[i];
    return nullptr;
}

DashboardAnswer answer(int status, std::string_view type, std::string body, std::string_view cache) {
    DashboardAnswer out;
    out.status = status;
    out.headers = dashboardSecurityHeaders();
    out.headers.emplace_back("Content-Type", std::string(type));
    out.headers.emplace_back("Cache-Control", std::string(cache));
    out.body = std::move(body);
    return out;
}

DashboardAnswer text(int status, std::string_view body) {
    return answer(status, "text/plain; charset=utf-8", std::string(body), "no-store");
}

}  // namespace

const std::vector<std::pair<std::string, std::string>>& dashboardSecurityHeaders() {
    // Scripts and styles from this server's own files only (no inline script, no eval), data
    // fetched from this origin only, and nothing else loaded at all: a value that slipped into
    // markup still could not run or call out.
    static const std::vector<std::pair<std::string, std::string>> headers = {
        {"Content-Security-Policy",
         "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; "
         "base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
        {"X-Content-Type-Options", "nosniff"},
        {"X-Frame-Options", "DENY"},
        {"Referrer-Policy", "no-referrer"},
        {"Cross-Origin-Resource-Policy", "same-origin"},
    };
    return headers;
}

bool isDashboardPath(std::string_view path) {
    return path == "/" || path == kSnapshotPath || path.starts_with(kAssetPrefix);
}

bool registerSnapshotBuilder(SnapshotBuilder builder) {
    gBuilder.store(builder);
    return true;
}

void setDashboardSmart(const SmartCache* smart) { gSmart.store(smart); }

std::optional<DashboardAnswer> answerDashboard(const DashboardRequest& request) {
    if (!isDashboardPath(request.path)) return std::nullopt;
    if (request.method != "GET" && request.method != "HEAD") {
        DashboardAnswer refused = text(405, "Method not allowed\n");
        refused.headers.emplace_back("Allow", "GET, HEAD");
        return refused;
    }
    if (request.path == kSnapshotPath) {
        const SnapshotBuilder builder = gBuilder.load();
        if (builder == nullptr) return text(503, "No snapshot is served here\n");
        try {
            return answer(200, "application/json", builder(gSmart.load()), "no-store");
        } catch (const std::exception&) {  // out of memory: this answer fails, the server goes on
            return text(500, "The snapshot could not be collected\n");
        }
    }
    // The page and its assets: exact paths of the embedded table, nothing read from disk.
    const assets::EmbeddedFile* file = embedded(request.path);
    if (file == nullptr) return text(404, "Not found\n");
    return answer(200, file->type, std::string(file->body), "no-cache");
}

}  // namespace kzsysmon::serve
