/*
 * Groups samples into Prometheus metric families for one scrape and makes raw bytes fit for label
 * text. Both public adders go through add(), which finds or creates the family, escapes the label
 * values and then looks for a duplicate among the escaped values. The two hash indexes store
 * positions, not pointers, so they survive vector growth but rely on families and samples only
 * being appended. The volume URL decoder stands apart from this and keeps no state.
 */
#include "serve/Families.h"

#include <algorithm>
#include <cstdio>

#include "common/Text.h"

namespace kzsysmon::serve {

namespace {

// The length of the UTF-8 sequence a lead byte announces (0 for a byte that can't lead one).
std::size_t sequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    // C0 and C1 could only begin overlong forms, and bytes above F4 only code points past
    // U+10FFFF, so they get 0 like the continuation bytes 80 to BF.
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string labelValue(std::string_view bytes) {
    if (kz::text::isValidUTF8(bytes)) return std::string(bytes);  // nearly every value: one pass
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::size_t length = sequenceLength(static_cast<unsigned char>(bytes[i]));
        // The library's strict check decides (no overlong forms, no surrogates, at most U+10FFFF).
        if (length != 0 && i + length <= bytes.size() && kz::text::isValidUTF8(bytes.substr(i, length))) {
            out.append(bytes.substr(i, length));
            i += length;
            continue;
        }
        // Backslash, x, two hex digits and the terminating NUL; the unsigned cast keeps a negative
        // char from printing as more than two digits.
        char escape[5];
        std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned char>(bytes[i]));
        out += escape;
        // Only the one bad byte is consumed, so the next is tried as a lead: C3 41 becomes
        // "\xC3A".
        ++i;
    }
    return out;
}

std::optional<std::string> mountPointOfVolumeURL(std::string_view url) {
    constexpr std::string_view kScheme = "file://";
    if (!url.starts_with(kScheme) || url.size() == kScheme.size() || url[kScheme.size()] != '/') return std::nullopt;
    url.remove_prefix(kScheme.size());
    std::string path;
    for (std::size_t i = 0; i < url.size(); ++i) {
        if (url[i] != '%') {
            path.push_back(url[i]);
            continue;
        }
        if (i + 2 >= url.size()) return std::nullopt;
        const int high = hexValue(url[i + 1]), low = hexValue(url[i + 2]);
        if (high < 0 || low < 0 || high * 16 + low == 0) return std::nullopt;  // no path holds a NUL
        path.push_back(static_cast<char>(high * 16 + low));
        // With the loop's own step this passes all three characters: "%20" gives 2 * 16 + 0 = 32,
        // a space.
        i += 2;
    }
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

void Families::gauge(std::string_view name, std::string_view help, const Labels& labels, double value) {
    add(name, help, prometheus::MetricType::Gauge, labels, value);
}

void Families::counter(std::string_view name, std::string_view help, const Labels& labels, double value) {
    add(name, help, prometheus::MetricType::Counter, labels, value);
}

void Families::add(std::string_view name, std::string_view help, prometheus::MetricType type, const Labels& labels,
                   double value) {
    auto found = index_.find(name);
    if (found == index_.end()) {
        prometheus::MetricFamily family;
        family.name = std::string(name);
        family.help = std::string(help);
        family.type = type;
        families_.push_back(std::move(family));
        found = index_.emplace(std::string(name), families_.size() - 1).first;
    }
    const std::size_t index = found->second;
    prometheus::ClientMetric metric;
    metric.label.reserve(labels.size());
    std::size_t hash = index;
    for (const auto& [labelName, raw] : labels) {
        metric.label.push_back({labelName, labelValue(raw)});
        hash = hash * 31 + std::hash<std::string>{}(metric.label.back().value);
    }
    auto& samples = families_[index].metric;
    // Label names are not compared, so callers must give a family's labels in the same order each
    // time.
    const auto sameValues = [&](const prometheus::ClientMetric& other) {
        return std::equal(metric.label.begin(), metric.label.end(), other.label.begin(), other.label.end(),
                          [](const auto& a, const auto& b) { return a.value == b.value; });
    };
    for (auto [at, end] = series_.equal_range(hash); at != end; ++at)
        if (at->second.first == index && sameValues(samples[at->second.second])) return;
    if (type == prometheus::MetricType::Counter) metric.counter.value = value;
    else metric.gauge.value = value;
    // Taken before the push, size() is the position the new sample will have.
    series_.emplace(hash, std::pair(index, samples.size()));
    samples.push_back(std::move(metric));
}

}  // namespace kzsysmon::serve
