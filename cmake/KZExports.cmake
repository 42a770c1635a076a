# What the shared library exports: the one list that both the linker's version script and the
# export check (tests/package/check_exports.cmake) are made from.
#
# A new exported class (marked KZ_EXPORT in include/KZSystemMonitoring/) goes into
# KZ_EXPORTED_CLASSES with its full name: that exports its members, vtable and typeinfo, and
# nothing else of it. A private member function defined out of line goes into KZ_HIDDEN_MEMBERS,
# demangled as `nm -DC` shows it, so that it stays out of the dynamic symbol table.
set(KZ_EXPORTED_C_FUNCTIONS
  getHardwareModel
  getProcessorTypeName
  getNumberOfPhysicalProcessors
  getNumberOfLogicalProcessors
  getMaximumFrequencyOfProcessors
  getPhysicalMemorySize
  getPhysicalMemoryPageSize
  isProcessor64bit)

set(KZ_EXPORTED_CLASSES
  KZObject
  KZHardwareInfo
  KZSystemInfo
  KZHardwareCPUUsageData
  KZHardwareCPUUsage
  KZHardwareRAMUsageData
  KZHardwareRAMUsage
  KZHardwareProcessUsageData
  KZHardwareProcessUsage
  KZProcessInfo
  KZHardwareVolumeUsageData
  KZHardwareVolumeUsage
  KZHardwareVolumeStatusData
  KZHardwareVolumeStatus
  KZHardwareProcessorUsageData
  KZHardwareProcessorUsage
  KZDiskIOCountersData
  KZDiskIOCounters
  KZDiskIOUsageData
  KZDiskIOUsage
  KZNetworkIOCountersData
  KZNetworkIOCounters
  KZNetworkIOUsageData
  KZNetworkIOUsage
  KZResourcePressureData
  KZContainerLimitsData
  KZContainerLimits
  KZProcessorFrequencyData
  KZCPUFrequencyData
  KZCPUFrequency
  KZLoadAverageData
  KZLoadAverage
  KZSwapDeviceData
  KZSwapUsageData
  KZSwapUsage
  KZLoginSessionData
  KZLoggedInUsersData
  KZLoggedInUsers
  KZHardwareSensorData
  KZHardwareSensorChipData
  KZThermalTripPointData
  KZThermalZoneData
  KZHardwareSensorsData
  KZHardwareSensors
  KZPowerSourceData
  KZPowerAdapterData
  KZPowerSourcesData
  KZPowerSources
  KZNetworkInfo
  KZNetworkInterface
  KZNetworkInterfaceConfiguration
  KZNetworkInterfaceIPv4Configuration
  KZNetworkInterfaceIPv6Configuration
  KZNetworkInterfaceDNSConfiguration
  KZNetworkInterfaceAirPortConfiguration
  kz::Number
  kz::Date
  kz::PropertyListValue)

set(KZ_HIDDEN_MEMBERS
  "KZHardwareCPUUsage::releaseHeld()")

# Writes the version script: the C functions and the classes' symbols are global, the hidden
# members and everything else (template instantiations of the standard library, internals)
# local. An exact name outranks a wildcard, so a hidden member stays local under its class's
# pattern.
function(kz_write_version_script path)
  set(text "{\n  global:\n")
  foreach(function IN LISTS KZ_EXPORTED_C_FUNCTIONS)
    string(APPEND text "    ${function};\n")
  endforeach()
  string(APPEND text "    extern \"C++\" {\n")
  foreach(class IN LISTS KZ_EXPORTED_CLASSES)
    string(APPEND text "      ${class}::*;\n      \"vtable for ${class}\";\n"
      "      \"typeinfo for ${class}\";\n      \"typeinfo name for ${class}\";\n")
  endforeach()
  string(APPEND text "    };\n  local:\n    extern \"C++\" {\n")
  foreach(member IN LISTS KZ_HIDDEN_MEMBERS)
    string(APPEND text "      \"${member}\";\n")
  endforeach()
  string(APPEND text "    };\n    *;\n};\n")
  file(CONFIGURE OUTPUT ${path} CONTENT "${text}" @ONLY)
endfunction()
