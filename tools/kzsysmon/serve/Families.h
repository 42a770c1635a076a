#pragma once

// Building blocks of the exporter's answer: metric families assembled fresh for one scrape, and
// the label-value rules every family shares.

#include <prometheus/metric_family.h>

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kzsysmon::serve {

// Every family's name starts with this.
inline constexpr std::string_view kNamespace = "kzsysmon_";

// Label values must be UTF-8: each byte that does not start a well-formed sequence becomes the
// text "\xHH", everything else passes unchanged (the exposition format escapes \, " and newline).
std::string labelValue(std::string_view bytes);

// The mount point a volume URL names ("file:///mnt/a%20b/" -> "/mnt/a b"), still raw bytes;
// absent when the URL is not a file URL or its escapes are malformed or decode to NUL.
std::optional<std::string> mountPointOfVolumeURL(std::string_view url);

using Labels = std::vector<std::pair<std::string, std::string>>;

// The families of one scrape, in the order they were first asked for.
class Families {
public:
    // Adds one sample to the family of that name, made with the help text and type the first
    // time. Label values go through labelValue(). A second sample with the same label values is
    // dropped: one series may appear once per scrape.
    void gauge(std::string_view name, std::string_view help, const Labels& labels, double value);
    void counter(std::string_view name, std::string_view help, const Labels& labels, double value);

    std::vector<prometheus::MetricFamily> take() {
        index_.clear();
        series_.clear();
        return std::move(families_);
    }

private:
    void add(std::string_view name, std::string_view help, prometheus::MetricType type, const Labels& labels,
             double value);

    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
    };

    std::vector<prometheus::MetricFamily> families_;
    // A scrape adds a few hundred samples to a few dozen families: the family is found by its
    // name's hash, and a sample's label values are compared in full only with the samples whose
    // (family, label values) hash is the same.
    std::unordered_map<std::string, std::size_t, NameHash, std::equal_to<>> index_;
    std::unordered_multimap<std::size_t, std::pair<std::size_t, std::size_t>> series_;  // -> (family, sample)
};

}  // namespace kzsysmon::serve
