// The least a program could do to print what `kzsysmon processes --json` prints: the library's
// process listing written out as JSON, with no argument parsing and nothing else linked in.
// bench/startup.sh times the two whole processes against each other.

#include <cstdio>
#include <string>

#include "processes/KZProcessLister.h"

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

}  // namespace

int main() {
    std::string out = "{\"KZProcessLister\":{\"allProcesses\":[";
    bool first = true;
    for (const auto& process : KZProcessLister::allProcesses()) {
        if (!first) out += ',';
        first = false;
        out += "{\"pid\":" + std::to_string(process->pid()) + ",\"state\":" + std::to_string(process->state()) + ",\"name\":";
        if (process->name()) putJSONString(out, *process->name());
        else out += "null";
        out += '}';
    }
    out += "]}}\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}
