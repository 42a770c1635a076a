// This machine's sensors and power sources: whatever the machine has, each reading lies in its
// kind's range and each battery's percentage in 0 .. 100. On a machine without any, the lists
// are empty, never null.

#include <gtest/gtest.h>

#include <KZSystemMonitoring/KZHardwareSensors.h>
#include <KZSystemMonitoring/KZPowerSources.h>

#include <cmath>

namespace {

TEST(SensorsLive, ReadingsLieInTheirRanges) {
    const auto data = KZHardwareSensors::collectHardwareSensorsData();
    ASSERT_NE(data, nullptr);
    for (const auto& chip : data->chips()) {
        EXPECT_FALSE(chip->identifier().empty());
        EXPECT_FALSE(chip->sensors().empty()) << chip->identifier();
        for (const auto& s : chip->sensors()) {
            EXPECT_TRUE(std::isfinite(s->value()));
            if (s->kind() == KZHardwareSensorData::Kind::Temperature) {
                EXPECT_GE(s->value(), -100);
            }
            if (s->kind() == KZHardwareSensorData::Kind::Fan) {
                EXPECT_GE(s->value(), 0);
            }
        }
    }
    if (data->chips().empty() && data->thermalZones().empty()) {
        EXPECT_EQ(data->highestTemperature(), std::nullopt);
    }
}

TEST(SensorsLive, BatteriesStatePlausibleFigures) {
    const auto data = KZPowerSources::collectPowerSourcesData();
    ASSERT_NE(data, nullptr);
    for (const auto* list : {&data->batteries(), &data->upses(), &data->peripheralBatteries()})
        for (const auto& b : *list) {
            if (b->percentage()) {
                EXPECT_GE(*b->percentage(), 0);
                EXPECT_LE(*b->percentage(), 100);
            }
            if (b->timeToEmpty()) {
                EXPECT_GT(*b->timeToEmpty(), 0);
            }
        }
    if (data->adapters().empty()) {
        EXPECT_EQ(data->externalPowerConnected(), std::nullopt);
    }
}

}  // namespace
