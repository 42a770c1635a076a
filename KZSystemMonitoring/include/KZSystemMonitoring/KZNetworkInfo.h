#pragma once

#include <memory>
#include <vector>

#include <KZSystemMonitoring/Export.h>
#include <KZSystemMonitoring/KZNetworkInterface.h>
#include <KZSystemMonitoring/KZObject.h>

// The network interfaces of the machine: one per enabled network service, in service order.
// Every call asks the system afresh; the lists are new, belong to the caller and are never
// absent (empty when nothing can be listed).
class KZ_EXPORT KZNetworkInfo : public KZObject {
public:
    static std::vector<std::shared_ptr<KZNetworkInterface>> networkInterfaces();
    // Those whose link is active.
    static std::vector<std::shared_ptr<KZNetworkInterface>> activeNetworkInterfaces();
    // Those whose link is active and which are built into the machine.
    static std::vector<std::shared_ptr<KZNetworkInterface>> activeBuiltinNetworkInterfaces();
};
