#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <KZSystemMonitoring/Export.h>
#include <KZSystemMonitoring/KZObject.h>

// One reading of a hardware monitoring chip, in base units: degrees Celsius, revolutions per
// minute, volts, amperes, watts. Only readings the chip gave and that lie in the plausible range
// of their kind are listed (a sensor that failed to read, stated a fault, or read -273.15 °C is
// left out, never shown as 0); a threshold outside that range is absent.
//   temperature -100 .. 250 °C, fan 0 .. 50000 RPM, voltage -1000 .. 1000 V,
//   current -10000 .. 10000 A, power -100000 .. 100000 W
class KZ_EXPORT KZHardwareSensorData : public KZObject {
public:
    enum class Kind { Temperature, Fan, Voltage, Current, Power };

    Kind kind() const { return kind_; }
    // The chip's own name of it: "temp1", "fan2", "in0", "curr1", "power1".
    const std::string& identifier() const { return identifier_; }
    // The label the chip gives ("Package id 0", "Tctl"); absent when it gives none, or one that is
    // not a line of printable UTF-8.
    const std::optional<std::string>& label() const { return label_; }
    double value() const { return value_; }
    std::optional<double> minimum() const { return minimum_; }
    std::optional<double> maximum() const { return maximum_; }
    std::optional<double> critical() const { return critical_; }
    // Whether any alarm the chip keeps for it is raised; absent where it keeps none.
    std::optional<bool> alarm() const { return alarm_; }

    void setKind(Kind v) { kind_ = v; }
    void setIdentifier(const std::string& v) { identifier_ = v; }
    void setLabel(const std::optional<std::string>& v) { label_ = v; }
    void setValue(double v) { value_ = v; }
    void setMinimum(std::optional<double> v) { minimum_ = v; }
    void setMaximum(std::optional<double> v) { maximum_ = v; }
    void setCritical(std::optional<double> v) { critical_ = v; }
    void setAlarm(std::optional<bool> v) { alarm_ = v; }

private:
    Kind kind_ = Kind::Temperature;
    std::string identifier_;
    std::optional<std::string> label_;
    double value_ = 0;
    std::optional<double> minimum_, maximum_, critical_;
    std::optional<bool> alarm_;
};

// A hardware monitoring chip (a CPU's temperature sensor, a board's monitoring chip, a disk's or
// a GPU's) with the readings it gave. Chips without any plausible reading are not listed.
class KZ_EXPORT KZHardwareSensorChipData : public KZObject {
public:
    // A name stable across boots, made from the device the chip belongs to ("platform_coretemp_0",
    // "pci0000:00_0000:00:18_3"); for a chip of no device, its name and the platform's number of
    // it ("acpitz_hwmon0"). Characters other than letters, digits, ':' and '_' become '_'.
    const std::string& identifier() const { return identifier_; }
    // The driver's name ("coretemp", "k10temp", "nvme"); absent when it gives none fit to show.
    const std::optional<std::string>& name() const { return name_; }
    // The device's own name ("coretemp.0", "0000:00:18.3", "nvme0"); absent for a chip of no device.
    const std::optional<std::string>& device() const { return device_; }
    const std::vector<std::shared_ptr<KZHardwareSensorData>>& sensors() const { return sensors_; }

    void setIdentifier(const std::string& v) { identifier_ = v; }
    void setName(const std::optional<std::string>& v) { name_ = v; }
    void setDevice(const std::optional<std::string>& v) { device_ = v; }
    void setSensors(std::vector<std::shared_ptr<KZHardwareSensorData>> v) { sensors_ = std::move(v); }

private:
    std::string identifier_;
    std::optional<std::string> name_, device_;
    std::vector<std::shared_ptr<KZHardwareSensorData>> sensors_;
};

// A trip point of a thermal zone: the temperature at which the platform acts.
class KZ_EXPORT KZThermalTripPointData : public KZObject {
public:
    // "critical", "hot", "passive", "active"; absent when not stated.
    const std::optional<std::string>& type() const { return type_; }
    double temperature() const { return temperature_; }  // °C, in the temperature range above

    void setType(const std::optional<std::string>& v) { type_ = v; }
    void setTemperature(double v) { temperature_ = v; }

private:
    std::optional<std::string> type_;
    double temperature_ = 0;
};

// A thermal zone of the platform's thermal framework ("acpitz", "x86_pkg_temp", "cpu-thermal").
class KZ_EXPORT KZThermalZoneData : public KZObject {
public:
    const std::string& identifier() const { return identifier_; }  // "thermal_zone0"
    const std::optional<std::string>& type() const { return type_; }
    // °C; absent when unreadable, implausible, or the zone is disabled (its figure is then stale).
    std::optional<double> temperature() const { return temperature_; }
    // Whether the platform acts on the zone; absent where it states no mode.
    std::optional<bool> enabled() const { return enabled_; }
    // The trip points with a plausible temperature, in the zone's order.
    const std::vector<std::shared_ptr<KZThermalTripPointData>>& tripPoints() const { return tripPoints_; }

    void setIdentifier(const std::string& v) { identifier_ = v; }
    void setType(const std::optional<std::string>& v) { type_ = v; }
    void setTemperature(std::optional<double> v) { temperature_ = v; }
    void setEnabled(std::optional<bool> v) { enabled_ = v; }
    void setTripPoints(std::vector<std::shared_ptr<KZThermalTripPointData>> v) { tripPoints_ = std::move(v); }

private:
    std::string identifier_;
    std::optional<std::string> type_;
    std::optional<double> temperature_;
    std::optional<bool> enabled_;
    std::vector<std::shared_ptr<KZThermalTripPointData>> tripPoints_;
};

// Every sensor chip and thermal zone of the machine, read afresh.
class KZ_EXPORT KZHardwareSensorsData : public KZObject {
public:
    const std::vector<std::shared_ptr<KZHardwareSensorChipData>>& chips() const { return chips_; }
    const std::vector<std::shared_ptr<KZThermalZoneData>>& thermalZones() const { return thermalZones_; }
    // The highest temperature of any chip's sensor or enabled zone; absent when there is none.
    std::optional<double> highestTemperature() const;

    void setChips(std::vector<std::shared_ptr<KZHardwareSensorChipData>> v) { chips_ = std::move(v); }
    void setThermalZones(std::vector<std::shared_ptr<KZThermalZoneData>> v) { thermalZones_ = std::move(v); }

private:
    std::vector<std::shared_ptr<KZHardwareSensorChipData>> chips_;
    std::vector<std::shared_ptr<KZThermalZoneData>> thermalZones_;
};

class KZ_EXPORT KZHardwareSensors : public KZObject {
public:
    // The machine's sensors; empty lists on a machine without any, null where the platform
    // cannot tell.
    static std::shared_ptr<KZHardwareSensorsData> collectHardwareSensorsData();
};
