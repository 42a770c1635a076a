// The hardware monitoring chips (sys/class/hwmon) and thermal zones (sys/class/thermal) below the
// root. Each chip directory is listed once and only the attribute files it lists are read, one
// buffer reused for all of them; a file that fails to read (EIO and ENODATA from a driver whose
// device sleeps, a file gone since the listing) leaves its figure absent.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <map>
#include <string>
#include <string_view>
#include <tuple>

#include "platform/linux/ReadWhole.h"
#include "platform/linux/UniqueFd.h"
#include "platform/linux/kernel/LinuxKernel.h"
#include "platform/linux/parsers/Sensors.h"
#include "platform/linux/parsers/Sysfs.h"

namespace kz::platform::linux_backend {
namespace {

// The number at the end of "hwmon12" or "thermal_zone3", for listing in the kernel's order.
std::uint64_t trailingNumber(std::string_view name) {
    std::size_t start = name.size();
    while (start > 0 && name[start - 1] >= '0' && name[start - 1] <= '9') --start;
    std::uint64_t value = 0;
    std::from_chars(name.data() + start, name.data() + name.size(), value);
    return value;
}

void sortByNumber(std::vector<std::string>& names) {
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        const auto na = trailingNumber(a), nb = trailingNumber(b);
        return na != nb ? na < nb : a < b;
    });
}

// A relative link target applied to the directory the link is in, "." and ".." resolved: the
// path below the root it names, or absent when it would climb above the root.
std::optional<std::string> joinLink(std::string_view directory, std::string_view target) {
    std::vector<std::string_view> parts;
    auto push = [&parts](std::string_view path) {
        while (!path.empty()) {
            const std::size_t slash = path.find('/');
            const std::string_view part = path.substr(0, slash);
            path.remove_prefix(slash == std::string_view::npos ? path.size() : slash + 1);
            if (part.empty() || part == ".") continue;
            if (part == "..") {
                if (parts.empty()) return false;
                parts.pop_back();
            } else {
                parts.push_back(part);
            }
        }
        return true;
    };
    if (!target.starts_with('/') && !push(directory)) return std::nullopt;
    if (!push(target)) return std::nullopt;
    std::string joined;
    for (const auto& part : parts) {
        if (!joined.empty()) joined += '/';
        joined += part;
    }
    return joined;
}

// The directory's path below the root with the links on its way resolved: a class entry
// ("sys/class/hwmon/hwmon3") is a link into the device tree.
std::string realDirectory(const RootDir& root, const std::string& path) {
    if (auto target = root.readLink(path)) {
        const std::size_t slash = path.rfind('/');
        if (auto joined = joinLink(std::string_view(path).substr(0, slash), *target)) return *joined;
    }
    return path;
}

// Reads the attributes of one directory: the directory is opened once and each file below it by
// its name alone, read to its end into a buffer reused for all (an attribute is at most a page),
// so a file costs what a hand-written loop pays for it. A recording is told each file's path and
// bytes.
class Reader {
public:
    explicit Reader(const RootDir& root) : root_(root) {}

    bool enter(std::string_view directory) {
        directory_.reset(root_.open(directory, O_RDONLY | O_DIRECTORY));
        path_.assign(directory);
        path_ += '/';
        base_ = path_.size();
        return directory_.get() >= 0;
    }
    const RootDir& root() const { return root_; }

    // The attribute's text, valid until the next read; absent when it can't be read.
    std::optional<std::string_view> read(const char* file) {
        if (directory_.get() < 0) return std::nullopt;
        const UniqueFd fd(root_.openIn(directory_.get(), file, O_RDONLY));
        if (fd.get() < 0) return std::nullopt;
        // EIO and ENODATA come from a driver whose device sleeps or is gone; no attribute is
        // longer than a page.
        const ssize_t n = readWhole(fd.get(), buffer_, sizeof buffer_);
        if (n < 0 || static_cast<std::size_t>(n) == sizeof buffer_) return std::nullopt;
        const std::string_view text(buffer_, static_cast<std::size_t>(n));
        if (root_.recording()) {
            path_.resize(base_);
            path_ += file;
            root_.noteRead(path_, text);
        }
        return text;
    }
    std::optional<double> number(const char* file, double scale) {
        auto text = read(file);
        return text ? parsers::parseScaled(*text, scale) : std::nullopt;
    }
    std::optional<std::string> text(const char* file) {
        auto read = this->read(file);
        if (!read) return std::nullopt;
        auto value = parsers::parseAttributeText(*read);
        return value ? std::optional<std::string>(std::string(*value)) : std::nullopt;
    }

private:
    const RootDir& root_;
    UniqueFd directory_;
    std::string path_;  // the directory's path below the root, then one attribute after it
    std::size_t base_ = 0;
    char buffer_[4097];
};

// The scale of each kind's kernel unit: millidegrees, RPM, millivolts, milliamperes, microwatts.
double scaleOf(SensorKind kind) {
    switch (kind) {
        case SensorKind::Temperature: return 1000;
        case SensorKind::Fan: return 1;
        case SensorKind::Voltage: return 1000;
        case SensorKind::Current: return 1000;
        case SensorKind::Power: return 1e6;
    }
    return 1;
}

void readChip(Reader& reader, const std::string& id, std::vector<SensorChipFacts>* chips) {
    const std::string classPath = "sys/class/hwmon/" + id;
    std::string directory = classPath;
    auto files = reader.root().listDirectory(directory);
    if (!files) return;  // gone since the listing
    SensorChipFacts chip;
    chip.id = id;
    // Drivers of before 2012 kept their attributes (and their name) in the device directory.
    const auto hasSensors = [](const std::vector<std::string>& names) {
        return std::any_of(names.begin(), names.end(),
                           [](const std::string& n) { return parsers::parseSensorAttribute(n).has_value(); });
    };
    if (!hasSensors(*files)) {
        auto deviceFiles = reader.root().listDirectory(classPath + "/device");
        if (deviceFiles && hasSensors(*deviceFiles)) {
            directory = classPath + "/device";
            files = std::move(deviceFiles);
        }
    }
    if (!reader.enter(directory)) return;
    chip.name = reader.text("name");
    if (auto device = reader.root().readLink(classPath + "/device")) {
        const std::string real = realDirectory(reader.root(), classPath);
        if (auto joined = joinLink(real, *device); joined && joined->starts_with("sys/"))
            chip.devicePath = joined->substr(4);
    }

    // Every sensor's attributes (and the file each is in), grouped by kind and number, in that order.
    struct Attribute {
        std::string_view name;
        const char* file;
    };
    std::map<std::pair<SensorKind, std::uint32_t>, std::vector<Attribute>> sensors;
    for (const std::string& file : *files)
        if (auto attribute = parsers::parseSensorAttribute(file))
            sensors[{attribute->kind, attribute->index}].push_back({attribute->attribute, file.c_str()});
    for (const auto& [key, attributes] : sensors) {
        SensorFacts sensor;
        sensor.kind = key.first;
        sensor.index = key.second;
        const double scale = scaleOf(sensor.kind);
        const bool hasInput = std::any_of(attributes.begin(), attributes.end(),
                                          [](const Attribute& a) { return a.name == "input"; });
        bool faulty = false;
        bool anyAlarm = false;
        for (const auto& [attribute, file] : attributes) {
            if (attribute == "input") sensor.input = reader.number(file, scale);
            else if (attribute == "average" && sensor.kind == SensorKind::Power && !hasInput)
                sensor.input = reader.number(file, scale);  // power meters that keep only an average
            else if (attribute == "label") {
                // Raw bytes: whether a label is fit to show is the library's to decide.
                if (auto text = reader.read(file)) {
                    if (auto label = parsers::parseAttributeText(*text)) sensor.label = std::string(*label);
                }
            } else if (attribute == "min") sensor.minimum = reader.number(file, scale);
            else if (attribute == "max") sensor.maximum = reader.number(file, scale);
            else if (attribute == "crit") sensor.critical = reader.number(file, scale);
            else if (attribute == "fault") faulty = reader.number(file, 1).value_or(0) != 0;
            else if (attribute == "alarm" || attribute.ends_with("_alarm")) {
                if (auto flag = reader.number(file, 1)) {
                    anyAlarm = anyAlarm || *flag != 0;
                    sensor.alarm = anyAlarm;
                }
            }
        }
        if (faulty) sensor.input.reset();  // the chip itself says the reading is not to be trusted
        chip.sensors.push_back(std::move(sensor));
    }
    chips->push_back(std::move(chip));
}

void readZone(Reader& reader, const std::string& id, std::vector<ThermalZoneFacts>* zones) {
    const std::string directory = "sys/class/thermal/" + id;
    auto files = reader.root().listDirectory(directory);
    if (!files) return;
    ThermalZoneFacts zone;
    zone.id = id;
    if (!reader.enter(directory)) return;
    zone.type = reader.text("type");
    if (auto mode = reader.text("mode")) {
        if (*mode == "enabled") zone.enabled = true;
        else if (*mode == "disabled") zone.enabled = false;
    }
    zone.temperature = reader.number("temp", 1000);
    std::map<std::uint32_t, ThermalTripFacts> trips;
    for (const std::string& file : *files) {
        const auto trip = parsers::parseTripAttribute(file);
        if (!trip) continue;
        ThermalTripFacts& facts = trips[trip->index];
        facts.index = trip->index;
        if (trip->attribute == "type") facts.type = reader.text(file.c_str());
        else if (trip->attribute == "temp") facts.temperature = reader.number(file.c_str(), 1000);
    }
    for (auto& [index, trip] : trips) zone.trips.push_back(std::move(trip));
    zones->push_back(std::move(zone));
}

}  // namespace

int LinuxKernel::hardware_sensors(std::vector<SensorChipFacts>* chips, std::vector<ThermalZoneFacts>* zones) {
    chips->clear();
    zones->clear();
    Reader reader(root_);
    if (auto names = root_.listDirectory("sys/class/hwmon")) {
        sortByNumber(*names);
        for (const std::string& id : *names) readChip(reader, id, chips);
    }
    if (auto names = root_.listDirectory("sys/class/thermal")) {
        std::erase_if(*names, [](const std::string& n) { return !n.starts_with("thermal_zone"); });
        sortByNumber(*names);
        for (const std::string& id : *names) readZone(reader, id, zones);
    }
    return 0;
}

}  // namespace kz::platform::linux_backend
