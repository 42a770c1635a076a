#include "serve/Collector.h"

#include <KZSystemMonitoring/KZDiskIOUsage.h>
#include <KZSystemMonitoring/KZHardwareCPUUsage.h>
#include <KZSystemMonitoring/KZHardwareInfo.h>
#include <KZSystemMonitoring/KZHardwareProcessUsage.h>
#include <KZSystemMonitoring/KZHardwareRAMUsage.h>
#include <KZSystemMonitoring/KZNetworkIOUsage.h>
#include <KZSystemMonitoring/KZNetworkInfo.h>
#include <KZSystemMonitoring/KZNetworkInterfaceIPv4Configuration.h>
#include <KZSystemMonitoring/KZNetworkInterfaceIPv6Configuration.h>
#include <KZSystemMonitoring/KZProcessInfo.h>
#include <KZSystemMonitoring/KZSystemInfo.h>

#include <unistd.h>

#include <iterator>

#include "usage/VolumeListing.h"

namespace kzsysmon::serve {

namespace {

std::string name(std::string_view suffix) { return std::string(kNamespace) + std::string(suffix); }

std::string text(const std::optional<std::string>& value) { return value.value_or(std::string()); }

// The hardware queries answer 0 for "not known": such a fact gets no series rather than a 0.
void known(Families& out, std::string_view suffix, std::string_view help, const Labels& labels, double value) {
    if (value != 0) out.gauge(name(suffix), help, labels, value);
}

double number(const kz::Number& n) {
    switch (n.type()) {
        case kz::Number::Type::UInt64: return static_cast<double>(n.unsignedValue());
        case kz::Number::Type::Double: return n.doubleValue();
        default: return static_cast<double>(n.int64Value());
    }
}

}  // namespace

void collectSystem(Families& out) {
    out.gauge(name("system_info"), "Hardware and operating system facts as labels; the value is always 1.",
              {{"model", text(KZHardwareInfo::model())},
               {"processor", text(KZHardwareInfo::processorTypeName())},
               {"processor_vendor", text(KZHardwareInfo::processorManufacturerName())},
               {"os", KZSystemInfo::osVersionDescription()},
               {"kernel_release", text(KZHardwareInfo::kernelVersion())}},
              1);
    known(out, "logical_cpus", "Logical processors online.", {}, getNumberOfLogicalProcessors());
    known(out, "physical_cpus", "Physical processor cores.", {}, getNumberOfPhysicalProcessors());
    known(out, "cpu_frequency_max_hertz", "Highest processor frequency (whole MHz).", {},
          static_cast<double>(getMaximumFrequencyOfProcessors()) * 1e6);
    known(out, "memory_total_bytes", "Physical memory.", {}, static_cast<double>(getPhysicalMemorySize()));
    known(out, "memory_page_size_bytes", "Memory page size.", {}, static_cast<double>(getPhysicalMemoryPageSize()));
    known(out, "cpu_cache_size_bytes", "Processor cache size by level.", {{"level", "2"}},
          static_cast<double>(KZHardwareInfo::l2CacheSize()));
    known(out, "cpu_cache_size_bytes", "Processor cache size by level.", {{"level", "3"}},
          static_cast<double>(KZHardwareInfo::l3CacheSize()));
    if (auto boot = KZHardwareInfo::bootDate())
        out.gauge(name("boot_time_seconds"), "When the system booted, in seconds since the Unix epoch.", {},
                  boot->timeIntervalSince1970());
    out.gauge(name("time_zone_offset_seconds"), "The system time zone's current offset from UTC.", {},
              number(KZSystemInfo::secondsFromUTC()));
}

void collectCPU(Families& out) {
    // A fresh sampler's first sample holds the kernel's counters since boot, per processor:
    // exactly the cumulative counters Prometheus wants (rate() does the load arithmetic).
    KZHardwareCPUUsage sampler;
    if (!sampler.collectCPUUsageData()) return;
    const std::int32_t* ticks = sampler.previousCPUInfo();
    const std::uint32_t count = sampler.previousCPUInfoCount();
    const long hz = ::sysconf(_SC_CLK_TCK);
    if (ticks == nullptr || hz <= 0) return;
    static constexpr const char* kModes[] = {"user", "system", "idle", "nice"};
    for (std::uint32_t cpu = 0; cpu + 4 <= count; cpu += 4) {
        const std::string index = std::to_string(cpu / 4);
        for (std::uint32_t state = 0; state < 4; ++state) {
            // The counters are 32-bit and wrap: read them unsigned, as the sampler does.
            const auto value = static_cast<std::uint32_t>(ticks[cpu + state]);
            out.counter(name("cpu_seconds_total"), "Processor time by processor and mode.",
                        {{"cpu", index}, {"mode", kModes[state]}}, static_cast<double>(value) / static_cast<double>(hz));
        }
    }
}

void collectMemory(Families& out) {
    const KZHardwareRAMUsage ram;
    // Without a page size every page figure is 0, which says nothing about the machine.
    if (ram.totalRAMPageSize() == 0) return;
    const auto data = ram.collectRAMUsageData();
    if (!data) return;
    auto bytes = [&](std::string_view suffix, std::string_view help, std::uint64_t value) {
        out.gauge(name(suffix), help, {}, static_cast<double>(value));
    };
    bytes("memory_application_bytes", "Memory of applications (anonymous pages).", data->appMemory());
    bytes("memory_wired_bytes", "Memory no reclaim can take back.", data->wiredMemory());
    bytes("memory_compressed_bytes", "Memory the compressor occupies.", data->compressedMemory());
    bytes("memory_cached_files_bytes", "File-backed pages.", data->chachedFiles());
    bytes("memory_free_bytes", "Memory nobody uses.", data->freeMemory());
    bytes("memory_used_bytes", "Application, wired and compressed memory together.", data->usedMemory());
    out.counter(name("memory_swapped_out_bytes_total"), "Memory swapped out since boot.", {},
                static_cast<double>(data->swapUsed()));
}

void collectVolumes(Families& out) {
    for (const auto& [url, volume] : kz::listVolumesUsageData()) {
        const Labels labels{{"mountpoint", mountPointOfVolumeURL(url).value_or(url)}, {"volume", volume->name()}};
        out.gauge(name("volume_size_bytes"), "Capacity of a fixed local volume.", labels,
                  static_cast<double>(volume->totalCapacity()));
        out.gauge(name("volume_available_bytes"), "Space unprivileged users may still write.", labels,
                  static_cast<double>(volume->freeCapacity()));
        out.gauge(name("volume_used_bytes"), "Capacity less available space (reserved blocks count as used).",
                  labels, static_cast<double>(volume->usedCapacity()));
    }
}

void collectProcesses(Families& out, const std::vector<std::string>& names) {
    const auto usage = KZHardwareProcessUsage::collectProcessesUsageData();
    out.gauge(name("processes"), "Processes in the process table.", {}, static_cast<double>(usage->numberOfProcesses()));
    const auto& inactive = usage->inactiveProcesses();
    out.gauge(name("processes_stopped_or_zombie"), "Processes that are stopped or zombies.", {},
              inactive ? static_cast<double>(inactive->size()) : 0.0);
    for (const std::string& process : names)
        out.gauge(name("process_running"), "1 when a process of that name runs, else 0.", {{"name", process}},
                  KZProcessInfo::processIsRunning(process) ? 1 : 0);
}

void collectDiskIO(Families& out) {
    // Whole disks, as the library lists them by default; the kernel's cumulative counters, so
    // rate() gives the throughput and the busy share.
    for (const auto& d : KZDiskIOCounters::collectDiskIOCounters()) {
        const Labels labels{{"device", d->name()}};
        out.counter(name("disk_reads_completed_total"), "Read requests completed.", labels,
                    static_cast<double>(d->reads()));
        out.counter(name("disk_writes_completed_total"), "Write requests completed.", labels,
                    static_cast<double>(d->writes()));
        out.counter(name("disk_read_bytes_total"), "Bytes read.", labels, static_cast<double>(d->bytesRead()));
        out.counter(name("disk_written_bytes_total"), "Bytes written.", labels, static_cast<double>(d->bytesWritten()));
        out.counter(name("disk_io_time_seconds_total"), "Time with at least one request in flight.", labels,
                    static_cast<double>(d->busyTime()) / 1000.0);
    }
}

void collectNetworkIO(Families& out) {
    for (const auto& n : KZNetworkIOCounters::collectNetworkIOCounters()) {
        const Labels labels{{"interface", n->name()}};
        auto counter = [&](std::string_view suffix, std::string_view help, std::uint64_t value) {
            out.counter(name(suffix), help, labels, static_cast<double>(value));
        };
        counter("network_receive_bytes_total", "Bytes received by the interface.", n->bytesReceived());
        counter("network_transmit_bytes_total", "Bytes sent by the interface.", n->bytesSent());
        counter("network_receive_packets_total", "Packets received.", n->packetsReceived());
        counter("network_transmit_packets_total", "Packets sent.", n->packetsSent());
        counter("network_receive_errors_total", "Receive errors.", n->errorsReceived());
        counter("network_transmit_errors_total", "Transmit errors.", n->errorsSent());
        counter("network_receive_drops_total", "Received packets dropped.", n->dropsReceived());
        counter("network_transmit_drops_total", "Packets dropped on the way out.", n->dropsSent());
    }
}

namespace {

// KZNetworkInterfaceType values as label text, in the lower case label values usually take.
std::string typeLabel(std::uint64_t type) {
    static constexpr const char* kNames[] = {"unknown", "6to4",  "bluetooth", "bond",  "ethernet", "firewire",
                                             "ieee80211", "ipsec", "irda",   "l2tp",  "modem",    "ppp",
                                             "serial",  "vlan",  "wwan",      "ipv4",  "bridge"};
    return type < std::size(kNames) ? kNames[type] : "unknown";
}

}  // namespace

void collectNetwork(Families& out, const std::vector<std::shared_ptr<KZNetworkInterface>>& interfaces) {
    for (const auto& i : interfaces) {
        const Labels labels{{"interface", text(i->name())}};
        out.gauge(name("network_info"), "Facts of a network interface as labels; the value is always 1.",
                  {{"interface", text(i->name())},
                   {"type", typeLabel(i->type())},
                   {"address", text(i->hardwareAddress())},
                   {"model", text(i->hardwareModel())}},
                  1);
        out.gauge(name("network_up"), "1 when the interface's link is active, else 0.", labels, i->linkActive() ? 1 : 0);
        out.gauge(name("network_builtin"), "1 when the interface is built into the machine, else 0.", labels,
                  i->builtin() ? 1 : 0);
        // 0 is "not known" (a virtual link, a link that is down): no series.
        if (i->linkSpeed() > 0)
            out.gauge(name("network_speed_bits_per_second"), "Link speed.", labels,
                      static_cast<double>(i->linkSpeed()));
        const auto& configuration = i->configuration();
        const auto& v4 = configuration ? configuration->ipv4Config() : nullptr;
        const auto& v6 = configuration ? configuration->ipv6Config() : nullptr;
        const std::string interfaceName = text(i->name());
        out.gauge(name("network_addresses"), "IP addresses of the interface by family.",
                  {{"interface", interfaceName}, {"family", "ipv4"}},
                  v4 ? static_cast<double>(v4->adresses().count()) : 0);
        out.gauge(name("network_addresses"), "IP addresses of the interface by family.",
                  {{"interface", interfaceName}, {"family", "ipv6"}},
                  v6 ? static_cast<double>(v6->adresses().count()) : 0);
    }
}

void collectSmart(Families& out, const SmartCache::Snapshot& snapshot) {
    struct Status {
        std::uint64_t code;
        const char* label;
    };
    static constexpr Status kStatuses[] = {{KZHardwareVolumeStatusData::kSmartStatusVerified, "verified"},
                                           {KZHardwareVolumeStatusData::kSmartStatusNotSupported, "not_supported"},
                                           {KZHardwareVolumeStatusData::kSmartStatusOther, "other"}};
    for (const auto& disk : snapshot.disks)
        for (const Status& status : kStatuses)
            out.gauge(name("disk_smart_status"),
                      "SMART verdict of a Serial ATA disk, one series per status, 1 for the disk's "
                      "(other: any verdict but verified or not supported, e.g. failing).",
                      {{"disk", disk->name()}, {"serial", disk->serialNumber()}, {"status", status.label}},
                      disk->smartStatus() == status.code ? 1 : 0);
    if (snapshot.lastSuccess)
        out.gauge(name("smart_last_refresh_timestamp_seconds"),
                  "When the SMART status last refreshed successfully, in seconds since the Unix epoch.", {},
                  *snapshot.lastSuccess);
    out.gauge(name("smart_refresh_failed"), "1 when the latest SMART refresh failed and older values are shown.", {},
              snapshot.lastFailed ? 1 : 0);
}

Collector::Collector(std::vector<std::string> processNames, const SmartCache* smart)
    : processNames_(std::move(processNames)), smart_(smart) {}

std::vector<prometheus::MetricFamily> Collector::Collect() const {
    Families out;
    collectSystem(out);
    collectCPU(out);
    collectMemory(out);
    collectVolumes(out);
    collectDiskIO(out);
    collectNetworkIO(out);
    collectNetwork(out, KZNetworkInfo::networkInterfaces());
    collectProcesses(out, processNames_);
    if (smart_) collectSmart(out, smart_->snapshot());
    return out.take();
}

}  // namespace kzsysmon::serve
