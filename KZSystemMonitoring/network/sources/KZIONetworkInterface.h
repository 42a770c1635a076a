#pragma once

// A hardware network interface as the I/O registry describes it: the getters that the merged
// network interface reads. Internal to the library.

#include <cstdint>
#include <optional>
#include <string>

class KZIONetworkInterface {
public:
    virtual ~KZIONetworkInterface() = default;

    virtual const std::optional<std::string>& name() const = 0;
    virtual bool builtin() const = 0;
    virtual bool linkActive() const = 0;
    virtual std::int64_t linkSpeed() const = 0;
    virtual const std::optional<std::string>& hardwareModel() const = 0;
};
