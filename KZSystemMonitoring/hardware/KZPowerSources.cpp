/*
 * Sorts the platform's power supplies into batteries, UPSes, peripheral batteries and adapters,
 * with one record for each supply it keeps. Battery-like supplies go through a builder that first
 * filters the raw readings, so an implausible number becomes absent, and then derives the
 * percentage and remaining time. Reported figures come first and computed ones only fill gaps. A
 * failed query gives null; a machine with no supplies gives a record with empty lists.
 */
#include <KZSystemMonitoring/KZPowerSources.h>

#include <algorithm>
#include <cmath>

#include "common/Text.h"
#include "platform/Platform.h"

using namespace kz::platform;

namespace {

// No battery keeps a rate for longer: an estimate beyond it comes from a rate near 0.
constexpr double kLongestEstimate = 7 * 24 * 3600.0;

std::optional<double> nonNegative(std::optional<double> v) {
    if (!v || !std::isfinite(*v) || *v < 0) return std::nullopt;
    return v;
}
// Zero is dropped too, because the full capacities that pass through here are divisors in
// battery().
std::optional<double> positive(std::optional<double> v) {
    if (!v || !std::isfinite(*v) || *v <= 0) return std::nullopt;
    return v;
}
// Drivers differ in the sign of a discharge rate: the status says the direction.
std::optional<double> magnitude(std::optional<double> v) {
    if (!v || !std::isfinite(*v)) return std::nullopt;
    return std::fabs(*v);
}
// Also applied to computed times: 50 Wh at 0.1 W gives 1800000 s, above the 604800 s limit, so it
// becomes absent.
std::optional<double> estimate(std::optional<double> seconds) {
    if (!seconds || !std::isfinite(*seconds) || *seconds <= 0 || *seconds > kLongestEstimate) return std::nullopt;
    return seconds;
}

std::optional<std::string> showable(const std::optional<std::string>& text) {
    if (!text || text->empty() || !kz::text::isValidUTF8(*text)) return std::nullopt;
    // Read as unsigned, so that UTF-8 bytes from 0x80 up do not turn negative and fail the control
    // character test.
    for (unsigned char c : *text)
        if (c < 0x20 || c == 0x7f) return std::nullopt;
    return text;
}

KZPowerSourceData::Status statusOf(const std::optional<std::string>& status) {
    if (!status) return KZPowerSourceData::Status::Unknown;
    if (*status == "Charging") return KZPowerSourceData::Status::Charging;
    if (*status == "Discharging") return KZPowerSourceData::Status::Discharging;
    if (*status == "Full") return KZPowerSourceData::Status::Full;
    if (*status == "Not charging") return KZPowerSourceData::Status::NotCharging;
    return KZPowerSourceData::Status::Unknown;
}

std::shared_ptr<KZPowerSourceData> battery(const PowerSupplyFacts& f) {
    using Status = KZPowerSourceData::Status;
    auto b = std::make_shared<KZPowerSourceData>();
    b->setName(f.name);
    b->setStatus(statusOf(f.status));
    const auto energyNow = nonNegative(f.energyNowWattHours), energyFull = positive(f.energyFullWattHours);
    const auto chargeNow = nonNegative(f.chargeNowAmpereHours), chargeFull = positive(f.chargeFullAmpereHours);
    b->setEnergyNow(energyNow);
    b->setEnergyFull(energyFull);
    b->setEnergyFullDesign(positive(f.energyFullDesignWattHours));
    b->setChargeNow(chargeNow);
    b->setChargeFull(chargeFull);
    b->setChargeFullDesign(positive(f.chargeFullDesignAmpereHours));
    const auto power = magnitude(f.powerNowWatts), current = magnitude(f.currentNowAmperes);
    b->setPowerNow(power);
    b->setCurrentNow(current);
    b->setVoltageNow(positive(f.voltageNowVolts));

    std::optional<double> percent;
    // A reported capacity outside 0 to 100 is ignored. The fallbacks need both values of one
    // family: 30 of 40 Wh gives 75, and a reading above full is capped at 100.
    if (f.capacityPercent && *f.capacityPercent >= 0 && *f.capacityPercent <= 100) percent = f.capacityPercent;
    else if (energyNow && energyFull) percent = std::min(100.0, *energyNow / *energyFull * 100);
    else if (chargeNow && chargeFull) percent = std::min(100.0, *chargeNow / *chargeFull * 100);
    b->setPercentage(percent);

    // What is left (or missing) over the rate of the same family: Wh over W, Ah over A.
    auto over = [](std::optional<double> amount, std::optional<double> rate) -> std::optional<double> {
        // magnitude() lets 0 through, so the division is guarded here; 30 Wh at 15 W gives 7200 s.
        if (!amount || !rate || *rate <= 0) return std::nullopt;
        return *amount / *rate * 3600;
    };
    if (b->status() == Status::Discharging) {
        // Each fallback runs only when the step before gave no plausible time, so a reported 0
        // moves on to energy over power, then to charge over current.
        auto seconds = estimate(f.timeToEmptySeconds);
        if (!seconds) seconds = estimate(over(energyNow, power));
        if (!seconds) seconds = estimate(over(chargeNow, current));
        b->setTimeToEmpty(seconds);
    } else if (b->status() == Status::Charging) {
        auto missing = [](std::optional<double> now, std::optional<double> full) -> std::optional<double> {
            // A reading above full gives no time instead of a negative one; equal values give 0,
            // which estimate() drops.
            if (!now || !full || *full < *now) return std::nullopt;
            return *full - *now;
        };
        auto seconds = estimate(f.timeToFullSeconds);
        if (!seconds) seconds = estimate(over(missing(energyNow, energyFull), power));
        if (!seconds) seconds = estimate(over(missing(chargeNow, chargeFull), current));
        b->setTimeToFull(seconds);
    }
    b->setCycleCount(f.cycleCount);
    b->setTechnology(showable(f.technology));
    b->setManufacturer(showable(f.manufacturer));
    b->setModel(showable(f.model));
    return b;
}

}  // namespace

std::optional<bool> KZPowerSourcesData::externalPowerConnected() const {
    // Adapters of unknown state are skipped: one offline and one unknown give false, one online
    // gives true whatever the others say, and none known leaves the result absent.
    std::optional<bool> connected;
    for (const auto& adapter : adapters_)
        if (adapter->online()) connected = connected.value_or(false) || *adapter->online();
    return connected;
}

std::shared_ptr<KZPowerSourcesData> KZPowerSources::collectPowerSourcesData() {
    std::vector<PowerSupplyFacts> supplies;
    if (kernel().power_supplies(&supplies) != 0) return nullptr;
    std::vector<std::shared_ptr<KZPowerSourceData>> batteries, upses, peripherals;
    std::vector<std::shared_ptr<KZPowerAdapterData>> adapters;
    for (const PowerSupplyFacts& f : supplies) {
        const std::string type = f.type.value_or("");
        // An absent scope compares unequal, so such a supply counts as the machine's own.
        const bool peripheral = f.scope == "Device";
        if (type == "Battery" || type == "UPS") {
            // Only an explicit false skips the supply; when presence is not reported, the battery
            // is kept.
            if (f.present == false) continue;  // an empty bay
            auto b = battery(f);
            (peripheral ? peripherals : type == "UPS" ? upses : batteries).push_back(std::move(b));
        } else if (!peripheral && (type == "Mains" || type.starts_with("USB"))) {
            auto adapter = std::make_shared<KZPowerAdapterData>();
            adapter->setName(f.name);
            adapter->setOnline(f.online);
            adapters.push_back(std::move(adapter));
        }
        // Wireless chargers, peripherals' own adapters and unknown types power nothing of the machine.
    }
    auto data = std::make_shared<KZPowerSourcesData>();
    data->setBatteries(std::move(batteries));
    data->setUpses(std::move(upses));
    data->setPeripheralBatteries(std::move(peripherals));
    data->setAdapters(std::move(adapters));
    return data;
}
