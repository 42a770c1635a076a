#pragma once

// Umbrella header: everything a host can call.

#include <KZSystemMonitoring/Export.h>
#include <KZSystemMonitoring/KZObject.h>
#include <KZSystemMonitoring/PropertyListValue.h>
#include <KZSystemMonitoring/KZHardwareQueries.h>
#include <KZSystemMonitoring/KZHardwareInfo.h>
#include <KZSystemMonitoring/KZSystemInfo.h>
#include <KZSystemMonitoring/KZHardwareCPUUsage.h>
#include <KZSystemMonitoring/KZHardwareProcessorUsage.h>
#include <KZSystemMonitoring/KZDiskIOUsage.h>
#include <KZSystemMonitoring/KZNetworkIOUsage.h>
#include <KZSystemMonitoring/KZContainerLimits.h>
#include <KZSystemMonitoring/KZHardwareSensors.h>
#include <KZSystemMonitoring/KZPowerSources.h>
#include <KZSystemMonitoring/KZHardwareRAMUsage.h>
#include <KZSystemMonitoring/KZHardwareProcessUsage.h>
#include <KZSystemMonitoring/KZProcessInfo.h>
#include <KZSystemMonitoring/KZHardwareVolumeUsage.h>
#include <KZSystemMonitoring/KZHardwareVolumeStatus.h>
#include <KZSystemMonitoring/KZNetworkInfo.h>
#include <KZSystemMonitoring/KZCPUFrequency.h>
#include <KZSystemMonitoring/KZLoadAverage.h>
#include <KZSystemMonitoring/KZSwapUsage.h>
#include <KZSystemMonitoring/KZLoggedInUsers.h>
