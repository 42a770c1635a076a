#pragma once

// Finds the I/O registry's network interfaces: one by BSD name, all of them, or those with an
// active link. Stateless: every call gives back each registry handle it obtained before it
// returns. Internal to the library.

#include <memory>
#include <string>
#include <vector>

#include <KZSystemMonitoring/KZObject.h>

#include "network/sources/KZIONetworkInterfaceImpl.h"

class KZIONetworkInterfaceFactory : public KZObject {
public:
    // A lookup by BSD name that keeps "no such entry" apart from "the registry could not be
    // searched" (no matching dictionary, KERN_FAILURE): the record, if any, and whether the
    // search was made. The library's records fold both into null, as their callers expect; a
    // presenter that must not state a guess as a fact asks this instead.
    struct Lookup {
        std::shared_ptr<KZIONetworkInterfaceImpl> record;
        bool searched = false;
    };
    static Lookup lookUpHardwareInterface(const std::optional<std::string>& bsdName);
    // hardwareInterfaces, absent when the registry could not be searched (rather than empty).
    static std::optional<std::vector<std::shared_ptr<KZIONetworkInterfaceImpl>>> searchedHardwareInterfaces();

    // The record of the first entry carrying the BSD name, or null (no name given, no such entry,
    // or the registry can't be searched).
    static std::shared_ptr<KZIONetworkInterfaceImpl> hardwareInterfaceForBSDName(
        const std::optional<std::string>& bsdName);
    // One record per network interface entry, in the registry's order; empty on failure.
    static std::vector<std::shared_ptr<KZIONetworkInterfaceImpl>> hardwareInterfaces();
    // The ones of hardwareInterfaces whose link is active, in the same order.
    static std::vector<std::shared_ptr<KZIONetworkInterfaceImpl>> activeHardwareInterfaces();
};
