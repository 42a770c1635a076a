#pragma once

// One entry of the kernel's process table at the moment it was read. Internal to the library:
// hosts reach processes through KZHardwareProcessUsage and KZProcessInfo.

#include <cstdint>
#include <optional>
#include <string>

#include <KZSystemMonitoring/KZObject.h>

class KZProcess : public KZObject {
public:
    // The name is taken over as given (moved in, not copied); absent when neither the command
    // name nor the executable path gave valid UTF-8.
    KZProcess(std::optional<std::string> name, std::int32_t pid, std::int8_t state)
        : name_(std::move(name)), pid_(pid), state_(state) {}

    const std::optional<std::string>& name() const { return name_; }
    std::int32_t pid() const { return pid_; }
    // The kernel's run state (p_stat) unchanged: SIDL 1 ... SZOMB 5; other values pass through.
    std::int8_t state() const { return state_; }

private:
    const std::optional<std::string> name_;
    const std::int32_t pid_;
    const std::int8_t state_;
};
