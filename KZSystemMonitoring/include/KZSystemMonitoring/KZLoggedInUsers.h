#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include <KZSystemMonitoring/Export.h>
#include <KZSystemMonitoring/KZObject.h>
#include <KZSystemMonitoring/PropertyListValue.h>

// One login session as the user accounting database (utmp) records it.
class KZ_EXPORT KZLoginSessionData : public KZObject {
public:
    // The login name (raw bytes, as recorded; at most the database's field width).
    const std::string& userName() const { return userName_; }
    // The terminal line ("pts/0", "tty1"); empty when none was recorded.
    const std::string& terminal() const { return terminal_; }
    // The remote host, or the display of a graphical login; empty for a local login.
    const std::string& host() const { return host_; }
    kz::Date loginDate() const { return loginDate_; }
    // The session's login process (its shell or login manager).
    std::int32_t processIdentifier() const { return processIdentifier_; }

    void setUserName(std::string value) { userName_ = std::move(value); }
    void setTerminal(std::string value) { terminal_ = std::move(value); }
    void setHost(std::string value) { host_ = std::move(value); }
    void setLoginDate(kz::Date value) { loginDate_ = value; }
    void setProcessIdentifier(std::int32_t value) { processIdentifier_ = value; }

private:
    std::string userName_, terminal_, host_;
    kz::Date loginDate_;
    std::int32_t processIdentifier_ = 0;
};

// The login sessions recorded now, in the database's order; a user logged in twice has two.
class KZ_EXPORT KZLoggedInUsersData : public KZObject {
public:
    const std::vector<std::shared_ptr<KZLoginSessionData>>& sessions() const { return sessions_; }
    // The distinct login names among the sessions.
    std::size_t userCount() const { return userCount_; }

    void setSessions(std::vector<std::shared_ptr<KZLoginSessionData>> value) { sessions_ = std::move(value); }
    void setUserCount(std::size_t value) { userCount_ = value; }

private:
    std::vector<std::shared_ptr<KZLoginSessionData>> sessions_;
    std::size_t userCount_ = 0;
};

class KZ_EXPORT KZLoggedInUsers : public KZObject {
public:
    // The sessions now: no database is no session (an empty list); null when the database
    // exists but could not be read.
    static std::shared_ptr<KZLoggedInUsersData> collectLoggedInUsersData();
};
