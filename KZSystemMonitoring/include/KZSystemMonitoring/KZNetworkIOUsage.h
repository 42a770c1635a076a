#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <KZSystemMonitoring/Export.h>
#include <KZSystemMonitoring/KZObject.h>

// One network interface's cumulative counters since it was created.
class KZ_EXPORT KZNetworkIOCountersData : public KZObject {
public:
    // The interface's name as the kernel has it (raw bytes: not necessarily UTF-8).
    const std::string& name() const { return name_; }
    std::uint32_t index() const { return index_; }
    std::uint64_t bytesReceived() const { return bytesReceived_; }
    std::uint64_t bytesSent() const { return bytesSent_; }
    std::uint64_t packetsReceived() const { return packetsReceived_; }
    std::uint64_t packetsSent() const { return packetsSent_; }
    std::uint64_t errorsReceived() const { return errorsReceived_; }
    std::uint64_t errorsSent() const { return errorsSent_; }
    std::uint64_t dropsReceived() const { return dropsReceived_; }
    std::uint64_t dropsSent() const { return dropsSent_; }

    void setName(const std::string& value) { name_ = value; }
    void setIndex(std::uint32_t value) { index_ = value; }
    void setBytesReceived(std::uint64_t value) { bytesReceived_ = value; }
    void setBytesSent(std::uint64_t value) { bytesSent_ = value; }
    void setPacketsReceived(std::uint64_t value) { packetsReceived_ = value; }
    void setPacketsSent(std::uint64_t value) { packetsSent_ = value; }
    void setErrorsReceived(std::uint64_t value) { errorsReceived_ = value; }
    void setErrorsSent(std::uint64_t value) { errorsSent_ = value; }
    void setDropsReceived(std::uint64_t value) { dropsReceived_ = value; }
    void setDropsSent(std::uint64_t value) { dropsSent_ = value; }

private:
    std::string name_;
    std::uint32_t index_ = 0;
    std::uint64_t bytesReceived_ = 0, bytesSent_ = 0, packetsReceived_ = 0, packetsSent_ = 0;
    std::uint64_t errorsReceived_ = 0, errorsSent_ = 0, dropsReceived_ = 0, dropsSent_ = 0;
};

class KZ_EXPORT KZNetworkIOCounters : public KZObject {
public:
    // Every interface of the calling thread's network namespace, in index order; the empty list
    // when the platform keeps no counters or the query fails.
    static std::vector<std::shared_ptr<KZNetworkIOCountersData>> collectNetworkIOCounters();
};

// One network interface's traffic over one interval, per second. A rate is NaN where the
// interface has no earlier sample to measure from (a sampler's first sample, an interface that
// appeared, was renamed or re-created, a counter that went backwards).
class KZ_EXPORT KZNetworkIOUsageData : public KZObject {
public:
    const std::string& name() const { return name_; }
    std::uint32_t index() const { return index_; }
    // Seconds since the previous sample of this interface; 0 when there was none.
    double interval() const { return interval_; }
    double bytesReceivedPerSecond() const { return bytesReceivedPerSecond_; }
    double bytesSentPerSecond() const { return bytesSentPerSecond_; }
    double packetsReceivedPerSecond() const { return packetsReceivedPerSecond_; }
    double packetsSentPerSecond() const { return packetsSentPerSecond_; }
    double errorsReceivedPerSecond() const { return errorsReceivedPerSecond_; }
    double errorsSentPerSecond() const { return errorsSentPerSecond_; }
    double dropsReceivedPerSecond() const { return dropsReceivedPerSecond_; }
    double dropsSentPerSecond() const { return dropsSentPerSecond_; }

    void setName(const std::string& value) { name_ = value; }
    void setIndex(std::uint32_t value) { index_ = value; }
    void setInterval(double value) { interval_ = value; }
    void setBytesReceivedPerSecond(double value) { bytesReceivedPerSecond_ = value; }
    void setBytesSentPerSecond(double value) { bytesSentPerSecond_ = value; }
    void setPacketsReceivedPerSecond(double value) { packetsReceivedPerSecond_ = value; }
    void setPacketsSentPerSecond(double value) { packetsSentPerSecond_ = value; }
    void setErrorsReceivedPerSecond(double value) { errorsReceivedPerSecond_ = value; }
    void setErrorsSentPerSecond(double value) { errorsSentPerSecond_ = value; }
    void setDropsReceivedPerSecond(double value) { dropsReceivedPerSecond_ = value; }
    void setDropsSentPerSecond(double value) { dropsSentPerSecond_ = value; }

private:
    std::string name_;
    std::uint32_t index_ = 0;
    double interval_ = 0.0;
    double bytesReceivedPerSecond_ = 0.0, bytesSentPerSecond_ = 0.0;
    double packetsReceivedPerSecond_ = 0.0, packetsSentPerSecond_ = 0.0;
    double errorsReceivedPerSecond_ = 0.0, errorsSentPerSecond_ = 0.0;
    double dropsReceivedPerSecond_ = 0.0, dropsSentPerSecond_ = 0.0;
};

// A network I/O sampler: keeps the counters of its latest successful sample and measures the
// next against them, interface by interface (by name and index). One sampler must not be used
// from two threads at once.
class KZ_EXPORT KZNetworkIOUsage : public KZObject {
public:
    // One record per interface present now, or the empty list when the query fails (the held
    // sample then stays). Interfaces that vanished are left out.
    std::vector<std::shared_ptr<KZNetworkIOUsageData>> collectNetworkIOUsageData();

private:
    struct Held {
        std::string name;
        std::uint64_t identity = 0;  // the interface index
        // bytes, packets, errors, drops; received then sent
        std::array<std::uint64_t, 8> counters{};
    };
    std::uint64_t previousTime_ = 0;
    std::vector<Held> previous_;
};
