// Report section: the login sessions of the user accounting database (KZLoggedInUsers).

#include <KZSystemMonitoring/KZLoggedInUsers.h>

#include <cmath>
#include <ctime>

#include "Format.h"

namespace kzsysmon {
namespace {

// Reads the sessions once and stores them as plain JSON values, from which print later makes its
// text without asking the system again. The record stays null when no data came back, which
// differs from a record with an empty session list. Login dates are kept as seconds since the
// epoch.
Json collect(const Options&) {
    const auto data = KZLoggedInUsers::collectLoggedInUsersData();
    Json record = nullptr;
    if (data) {
        Json sessions = Json::array();
        for (const auto& s : data->sessions())
            sessions.push_back(Json{{"userName", s->userName()},
                                    {"terminal", s->terminal()},
                                    {"host", s->host()},
                                    {"loginDate", s->loginDate().timeIntervalSince1970()},
                                    {"processIdentifier", s->processIdentifier()}});
        record = Json{{"userCount", data->userCount()}, {"sessions", std::move(sessions)}};
    }
    return Json{{"KZLoggedInUsers", Json{{"collectLoggedInUsersData", std::move(record)}}}};
}

// "2026-12-25 17:09 UTC": the login time to the minute, as who prints it but in UTC, so the
// report reads the same wherever it is replayed.
std::string loginText(double seconds) {
    // floor and not a bare cast, which would move times before 1970 the wrong way: -0.5 must
    // become -1, not 0.
    const std::time_t t = static_cast<std::time_t>(std::floor(seconds));
    std::tm tm{};
    if (gmtime_r(&t, &tm) == nullptr) return "n/a";
    char stamp[40];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M UTC", &tm);
    return stamp;
}

void print(std::ostream& out, const Json& report) {
    const Json& r = report["KZLoggedInUsers"]["collectLoggedInUsersData"];
    // No data at all; an empty list is handled apart, as "none".
    if (r.is_null()) {
        field(out, "Sessions", r);
        return;
    }
    if (r["sessions"].empty()) {
        textField(out, "Sessions", "none");
        return;
    }
    field(out, "Users", r["userCount"]);
    for (const Json& s : r["sessions"]) {
        std::string text = printable(s["userName"].get<std::string>());
        const std::string host = s["host"].get<std::string>();
        // The host is left out when empty, so such an entry reads "name, since ..., pid 412".
        if (!host.empty()) text += " from " + printable(host);
        text += ", since " + loginText(s["loginDate"].get<double>()) + ", pid " +
                std::to_string(s["processIdentifier"].get<std::int32_t>());
        const std::string terminal = s["terminal"].get<std::string>();
        // The terminal is the label of the line, with "?" in its place when the record has none.
        textField(out, terminal.empty() ? std::string("?") : printable(terminal), text);
    }
}

const bool registered = registerSection({25, "Users", collect, print});

}  // namespace
}  // namespace kzsysmon
