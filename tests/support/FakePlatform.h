#pragma once

// Scriptable fakes of the Foundation and Companion contracts (and, through its own header, the
// SystemConfiguration one), each counting its calls. Plain fields script the answers; the hooks
// replace a call wholesale.

#include <cmath>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Companion.h"
#include "platform/Foundation.h"
#include "support/FakeSystemConfiguration.h"

namespace kz::testing {

class FakeFoundation : public platform::Foundation {
public:
    std::string userName;
    std::optional<std::string> hostLocalizedName;
    std::int64_t secondsFromGMT = 0;
    // Files by path; a missing path reads as absent.
    std::map<std::string, PropertyListValue> files;
    std::map<std::string, std::string> resolvedPaths;  // resolvedPath's answers; any other path names nothing
    // propertyListWithData: by default absent for every input.
    std::function<PropertyListValue(std::span<const std::uint8_t>)> parseHook;
    // Volumes: the URL list (absent: the platform can't list them) and each URL's properties.
    std::optional<std::vector<std::string>> volumeURLs = std::vector<std::string>{};
    std::map<std::string, PropertyListValue> volumeProperties;
    std::uint64_t lastVolumeOptions = 0;
    std::vector<std::vector<std::string>> requestedVolumeKeys;
    // Tool runs: the output to give (absent: can't be started); each run is recorded.
    std::optional<std::vector<std::uint8_t>> taskOutput = std::vector<std::uint8_t>{};
    std::vector<std::pair<std::string, std::vector<std::string>>> taskRuns;

    std::map<std::string, int> calls;
    int callsFor(const std::string& name) const {
        std::lock_guard lock(mutex_);
        auto it = calls.find(name);
        return it == calls.end() ? 0 : it->second;
    }

    std::string NSUserName() override {
        count("NSUserName");
        return userName;
    }
    std::optional<std::string> currentHostLocalizedName() override {
        count("currentHostLocalizedName");
        return hostLocalizedName;
    }
    std::int64_t systemTimeZoneSecondsFromGMT() override {
        count("systemTimeZoneSecondsFromGMT");
        return secondsFromGMT;
    }
    PropertyListValue dictionaryWithContentsOfFile(const std::string& path) override {
        count("dictionaryWithContentsOfFile");
        auto it = files.find(path);
        if (it == files.end() || !it->second.isDictionary()) return {};
        return it->second;
    }
    PropertyListValue propertyListWithData(std::span<const std::uint8_t> bytes) override {
        count("propertyListWithData");
        return parseHook ? parseHook(bytes) : PropertyListValue();
    }
    std::optional<std::vector<std::string>> mountedVolumeURLs(const std::vector<std::string>&,
                                                              std::uint64_t options) override {
        count("mountedVolumeURLs");
        std::lock_guard lock(mutex_);
        lastVolumeOptions = options;
        return volumeURLs;
    }
    PropertyListValue resourceValuesForKeys(const std::string& url, const std::vector<std::string>& keys) override {
        count("resourceValuesForKeys");
        std::lock_guard lock(mutex_);
        requestedVolumeKeys.push_back(keys);
        auto it = volumeProperties.find(url);
        return it == volumeProperties.end() ? PropertyListValue() : it->second;
    }
    std::optional<std::string> resolvedPath(const std::string& path) override {
        count("resolvedPath");
        std::lock_guard lock(mutex_);
        auto it = resolvedPaths.find(path);
        return it == resolvedPaths.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    std::optional<std::vector<std::uint8_t>> runTaskCapturingOutput(const std::string& launchPath,
                                                                    const std::vector<std::string>& arguments) override {
        count("runTaskCapturingOutput");
        std::lock_guard lock(mutex_);
        taskRuns.emplace_back(launchPath, arguments);
        return taskOutput;
    }

private:
    void count(const char* name) {
        std::lock_guard lock(mutex_);
        ++calls[name];
    }
    mutable std::recursive_mutex mutex_;
};

class FakeCompanion : public platform::Companion {
public:
    std::optional<std::string> codeName;
    std::optional<std::string> longString;
    // The dictionary readers; by default they read booleans and numbers as the Linux one does
    // (tests/volumes/CompanionReadersTest.cpp holds the two to one table).
    std::function<bool(const PropertyListValue&, std::string_view)> boolHook;
    std::function<std::uint64_t(const PropertyListValue&, std::string_view)> unsignedHook;

    std::optional<std::string> OSVersionCodeName() override { return codeName; }
    std::optional<std::string> OSVersionLongString() override { return longString; }
    bool boolForKey(const PropertyListValue& dictionary, std::string_view key) override {
        if (boolHook) return boolHook(dictionary, key);
        PropertyListValue v = dictionary.valueForKey(key);
        if (auto b = v.asBoolean()) return *b;
        if (auto n = v.asNumber()) return !std::isnan(n->doubleValue()) && n->doubleValue() != 0.0;
        return false;
    }
    std::uint64_t unsignedIntegerForKey(const PropertyListValue& dictionary, std::string_view key) override {
        if (unsignedHook) return unsignedHook(dictionary, key);
        PropertyListValue v = dictionary.valueForKey(key);
        if (auto b = v.asBoolean()) return *b ? 1 : 0;
        // A negative number or NaN is no count: 0 rather than a wrapped one.
        if (auto n = v.asNumber()) return n->doubleValue() > 0.0 ? n->unsignedValue() : 0;
        return 0;
    }
};

}  // namespace kz::testing
