#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <KZSystemMonitoring/Export.h>
#include <KZSystemMonitoring/KZObject.h>

// A battery (of the machine, of a UPS, or of a peripheral). Every figure is absent where the
// platform does not state it; energies in watt-hours and charges in ampere-hours, whichever
// family (or both) the battery reports. A full or design capacity of 0 is absent (no battery
// holds nothing when full).
class KZ_EXPORT KZPowerSourceData : public KZObject {
public:
    enum class Status { Unknown, Charging, Discharging, Full, NotCharging };

    const std::string& name() const { return name_; }  // "BAT0", "hidpp_battery_0"
    Status status() const { return status_; }
    // 0 .. 100: the platform's own figure, else now over full of either family (at most 100).
    std::optional<double> percentage() const { return percentage_; }
    std::optional<double> energyNow() const { return energyNow_; }
    std::optional<double> energyFull() const { return energyFull_; }
    std::optional<double> energyFullDesign() const { return energyFullDesign_; }
    std::optional<double> chargeNow() const { return chargeNow_; }
    std::optional<double> chargeFull() const { return chargeFull_; }
    std::optional<double> chargeFullDesign() const { return chargeFullDesign_; }
    // The rate of charge or discharge, never negative (the status says which): watts, amperes.
    std::optional<double> powerNow() const { return powerNow_; }
    std::optional<double> currentNow() const { return currentNow_; }
    std::optional<double> voltageNow() const { return voltageNow_; }
    // Seconds until empty while discharging, until full while charging: the platform's estimate,
    // else what is left (or missing) over the present rate of the same family. Absent in any
    // other state, at a rate of 0, and beyond a week (no rate a battery keeps that long).
    std::optional<double> timeToEmpty() const { return timeToEmpty_; }
    std::optional<double> timeToFull() const { return timeToFull_; }
    std::optional<std::uint64_t> cycleCount() const { return cycleCount_; }
    const std::optional<std::string>& technology() const { return technology_; }  // "Li-ion", "Li-poly"
    const std::optional<std::string>& manufacturer() const { return manufacturer_; }
    const std::optional<std::string>& model() const { return model_; }

    void setName(const std::string& v) { name_ = v; }
    void setStatus(Status v) { status_ = v; }
    void setPercentage(std::optional<double> v) { percentage_ = v; }
    void setEnergyNow(std::optional<double> v) { energyNow_ = v; }
    void setEnergyFull(std::optional<double> v) { energyFull_ = v; }
    void setEnergyFullDesign(std::optional<double> v) { energyFullDesign_ = v; }
    void setChargeNow(std::optional<double> v) { chargeNow_ = v; }
    void setChargeFull(std::optional<double> v) { chargeFull_ = v; }
    void setChargeFullDesign(std::optional<double> v) { chargeFullDesign_ = v; }
    void setPowerNow(std::optional<double> v) { powerNow_ = v; }
    void setCurrentNow(std::optional<double> v) { currentNow_ = v; }
    void setVoltageNow(std::optional<double> v) { voltageNow_ = v; }
    void setTimeToEmpty(std::optional<double> v) { timeToEmpty_ = v; }
    void setTimeToFull(std::optional<double> v) { timeToFull_ = v; }
    void setCycleCount(std::optional<std::uint64_t> v) { cycleCount_ = v; }
    void setTechnology(const std::optional<std::string>& v) { technology_ = v; }
    void setManufacturer(const std::optional<std::string>& v) { manufacturer_ = v; }
    void setModel(const std::optional<std::string>& v) { model_ = v; }

private:
    std::string name_;
    Status status_ = Status::Unknown;
    std::optional<double> percentage_, energyNow_, energyFull_, energyFullDesign_, chargeNow_, chargeFull_,
        chargeFullDesign_, powerNow_, currentNow_, voltageNow_, timeToEmpty_, timeToFull_;
    std::optional<std::uint64_t> cycleCount_;
    std::optional<std::string> technology_, manufacturer_, model_;
};

// An external supply: a mains adapter, a USB port that can power the machine.
class KZ_EXPORT KZPowerAdapterData : public KZObject {
public:
    const std::string& name() const { return name_; }  // "AC", "ADP1", "ucsi-source-psy-USBC000:001"
    std::optional<bool> online() const { return online_; }

    void setName(const std::string& v) { name_ = v; }
    void setOnline(std::optional<bool> v) { online_ = v; }

private:
    std::string name_;
    std::optional<bool> online_;
};

// The machine's power sources, read afresh. Batteries that are not present are not listed.
class KZ_EXPORT KZPowerSourcesData : public KZObject {
public:
    // The machine's own batteries.
    const std::vector<std::shared_ptr<KZPowerSourceData>>& batteries() const { return batteries_; }
    // Uninterruptible power supplies the platform knows as such.
    const std::vector<std::shared_ptr<KZPowerSourceData>>& upses() const { return upses_; }
    // Batteries of peripherals (a mouse, a keyboard, a headset): they power only themselves.
    const std::vector<std::shared_ptr<KZPowerSourceData>>& peripheralBatteries() const { return peripheralBatteries_; }
    const std::vector<std::shared_ptr<KZPowerAdapterData>>& adapters() const { return adapters_; }
    // Whether any adapter is online; absent when no adapter states it.
    std::optional<bool> externalPowerConnected() const;

    void setBatteries(std::vector<std::shared_ptr<KZPowerSourceData>> v) { batteries_ = std::move(v); }
    void setUpses(std::vector<std::shared_ptr<KZPowerSourceData>> v) { upses_ = std::move(v); }
    void setPeripheralBatteries(std::vector<std::shared_ptr<KZPowerSourceData>> v) { peripheralBatteries_ = std::move(v); }
    void setAdapters(std::vector<std::shared_ptr<KZPowerAdapterData>> v) { adapters_ = std::move(v); }

private:
    std::vector<std::shared_ptr<KZPowerSourceData>> batteries_, upses_, peripheralBatteries_;
    std::vector<std::shared_ptr<KZPowerAdapterData>> adapters_;
};

class KZ_EXPORT KZPowerSources : public KZObject {
public:
    // Empty lists on a machine without any power supply the platform lists, null where the
    // platform cannot tell.
    static std::shared_ptr<KZPowerSourcesData> collectPowerSourcesData();
};
