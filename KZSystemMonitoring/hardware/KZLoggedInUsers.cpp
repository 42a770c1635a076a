/*
 * Turns the platform's login sessions into one record per session plus a count of distinct user
 * names. A failed query gives null, while a machine with nobody logged in gives count 0 and an
 * empty list.
 */
#include <KZSystemMonitoring/KZLoggedInUsers.h>

#include <set>

#include "platform/Platform.h"

using namespace kz::platform;

std::shared_ptr<KZLoggedInUsersData> KZLoggedInUsers::collectLoggedInUsersData() {
    std::vector<LoginSession> sessions;
    if (kernel().login_sessions(&sessions) != 0) return nullptr;
    std::vector<std::shared_ptr<KZLoginSessionData>> records;
    std::set<std::string> names;
    for (LoginSession& s : sessions) {
        if (s.user.empty()) continue;  // a record without a user is no login
        // Copied before the move below takes the string; a user with two sessions counts once.
        names.insert(s.user);
        auto record = std::make_shared<KZLoginSessionData>();
        record->setUserName(std::move(s.user));
        record->setTerminal(std::move(s.terminal));
        record->setHost(std::move(s.host));
        record->setLoginDate(kz::Date(static_cast<double>(s.loginSeconds) + static_cast<double>(s.loginMicroseconds) / 1e6));
        record->setProcessIdentifier(s.pid);
        records.push_back(std::move(record));
    }
    auto data = std::make_shared<KZLoggedInUsersData>();
    data->setUserCount(names.size());
    data->setSessions(std::move(records));
    return data;
}
