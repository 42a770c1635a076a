#pragma once

// What is known of the merged interfaces' registry facts, for a presenter that must not show a
// default as a fact. KZNetworkInfo keeps the protocol's answers (an interface whose registry
// lookup failed reads built-in false, link inactive, and is left out of both active lists);
// these calls tell such an interface apart. Internal to the library.

#include <memory>
#include <vector>

#include <KZSystemMonitoring/KZNetworkInterface.h>
#include <KZSystemMonitoring/KZObject.h>

class KZNetworkInterfaceFacts : public KZObject {
public:
    // False when builtin, linkActive, linkSpeed and hardwareModel are the defaults of a registry
    // that could not be searched; true for every other interface, those made elsewhere included.
    static bool hardwareKnown(const KZNetworkInterface& interface);

    // networkInterfaces kept as activeNetworkInterfaces (builtinToo: as
    // activeBuiltinNetworkInterfaces) keeps them, and besides those whose hardware is unknown:
    // they may be active, and leaving them out would say they are not.
    static std::vector<std::shared_ptr<KZNetworkInterface>> activeOrUnknownNetworkInterfaces(bool builtinToo);
};
