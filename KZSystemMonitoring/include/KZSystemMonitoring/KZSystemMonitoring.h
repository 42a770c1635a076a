#pragma once

// Umbrella header: everything a host can call.

#include <KZSystemMonitoring/Export.h>
#include <KZSystemMonitoring/KZObject.h>
#include <KZSystemMonitoring/PropertyListValue.h>
#include <KZSystemMonitoring/KZHardwareInfo.h>
#include <KZSystemMonitoring/KZSystemInfo.h>
#include <KZSystemMonitoring/KZHardwareVolumeUsage.h>
#include <KZSystemMonitoring/KZHardwareVolumeStatus.h>
