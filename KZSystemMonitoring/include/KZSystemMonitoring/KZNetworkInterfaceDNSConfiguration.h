#pragma once

#include <optional>
#include <string>

#include <KZSystemMonitoring/Export.h>
#include <KZSystemMonitoring/PropertyListValue.h>

// The DNS settings of an interface's service, a snapshot.
class KZ_EXPORT KZNetworkInterfaceDNSConfiguration {
public:
    virtual ~KZNetworkInterfaceDNSConfiguration();

    // An array value, its elements as the store holds them.
    virtual const kz::PropertyListValue& serverAdresses() const = 0;
    virtual const std::optional<std::string>& domainName() const = 0;

    virtual std::string description() const = 0;
};
