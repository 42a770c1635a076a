// The least a program could do to print what `kzsysmon net --json` prints: the library's
// network listing written out as JSON (each interface's fields, its configuration as the
// library describes it), with no argument parsing and nothing else linked in. Timed as a whole
// process against `kzsysmon net --json` (docs/measurements.md, "One listing, one moment", gives the command).

#include <KZSystemMonitoring/KZNetworkInfo.h>

#include <cstdio>
#include <optional>
#include <string>

namespace {

void putJSONString(std::string& out, const std::string& text) {
    out += '"';
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

void putText(std::string& out, const char* key, const std::optional<std::string>& value) {
    out += ",\"";
    out += key;
    out += "\":";
    if (value) putJSONString(out, *value);
    else out += "null";
}

}  // namespace

int main() {
    std::string out = "{\"KZNetworkInfo\":{\"networkInterfaces\":[";
    bool first = true;
    for (const auto& i : KZNetworkInfo::networkInterfaces()) {
        if (!first) out += ',';
        first = false;
        out += "{\"type\":" + std::to_string(i->type());
        putText(out, "name", i->name());
        putText(out, "displayName", i->displayName());
        out += std::string(",\"builtin\":") + (i->builtin() ? "true" : "false");
        out += std::string(",\"linkActive\":") + (i->linkActive() ? "true" : "false");
        out += ",\"linkSpeed\":" + std::to_string(i->linkSpeed());
        putText(out, "hardwareAddress", i->hardwareAddress());
        putText(out, "hardwareModel", i->hardwareModel());
        putText(out, "configuration",
                i->configuration() ? std::optional<std::string>(i->configuration()->description()) : std::nullopt);
        out += '}';
    }
    out += "]}}\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}
