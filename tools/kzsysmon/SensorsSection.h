#pragma once

// The names the report, watch and the exporter share for the sensors' kinds.

#include <KZSystemMonitoring/KZHardwareSensors.h>

namespace kzsysmon {

// "temperature", "fan", "voltage", "current", "power".
const char* sensorKindName(KZHardwareSensorData::Kind kind);

}  // namespace kzsysmon
