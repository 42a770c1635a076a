#pragma once

#include <string>

#include <KZSystemMonitoring/Export.h>

// Root of every class of the library. Records and collectors are handed out as
// std::shared_ptr and destroyed through this virtual destructor.
class KZ_EXPORT KZObject {
public:
    KZObject() = default;
    virtual ~KZObject();

    // The root rendering "<ClassName: 0xADDRESS>"; classes with a text rendering of their own
    // start with it and append their fields.
    virtual std::string description() const;
};
