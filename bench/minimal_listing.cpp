// The least a program could do to print what `kzsysmon processes --json` prints, linking nothing
// but the C++ runtime: one scan of /proc, each stat file read to its end, the exe link read only
// for a command name that fills the kernel's 15 bytes, and the same JSON written out. The name
// rule is the listing's: the kernel's command name cut to 16 bytes on a character boundary, given
// way to the executable's longer file name that it begins; a name that is not UTF-8 is null.
// bench/startup.sh times the two whole processes against each other.

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace {

int stateForLetter(char letter) {
    switch (letter) {
        case 'R': case 'W': return 2;
        case 'S': case 'D': case 'I': case 'K': case 'P': return 3;
        case 'T': case 't': return 4;
        case 'Z': case 'X': case 'x': return 5;
        default: return 0;
    }
}

bool validUTF8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

std::size_t characters(std::string_view s) {
    std::size_t count = 0;
    for (unsigned char c : s) count += (c & 0xC0) != 0x80;
    return count;
}

void putJSONString(std::string& out, std::string_view text) {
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
    DIR* dir = ::opendir("/proc");
    if (dir == nullptr) return 1;
    const int dfd = ::dirfd(dir);
    char buffer[4096], path[300], target[4096];
    bool first = true;
    while (const dirent* d = ::readdir(dir)) {
        if (d->d_name[0] < '1' || d->d_name[0] > '9') continue;
        std::snprintf(path, sizeof path, "%s/stat", d->d_name);
        const int fd = ::openat(dfd, path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        std::size_t n = 0;
        for (ssize_t got; n < sizeof buffer && (got = ::read(fd, buffer + n, sizeof buffer - n)) > 0;)
            n += static_cast<std::size_t>(got);
        ::close(fd);
        const char* open = static_cast<const char*>(std::memchr(buffer, '(', n));
        const char* close = static_cast<const char*>(::memrchr(buffer, ')', n));
        if (open == nullptr || close == nullptr || close + 2 >= buffer + n) continue;
        std::string_view comm(open + 1, static_cast<std::size_t>(close - open - 1));
        if (comm.size() > 16) {
            std::size_t length = 16;
            for (int back = 0; back < 3 && length > 0 && (static_cast<unsigned char>(comm[length]) & 0xC0) == 0x80; ++back)
                --length;
            comm = comm.substr(0, length);
        }
        const bool named = validUTF8(comm);
        std::string_view name = comm;
        if (comm.size() >= 15 || !named) {
            std::snprintf(path, sizeof path, "%s/exe", d->d_name);
            const ssize_t length = ::readlinkat(dfd, path, target, sizeof target - 1);
            if (length > 0) {
                std::string_view file(target, static_cast<std::size_t>(length));
                if (file.ends_with(" (deleted)")) file.remove_suffix(10);
                if (const auto slash = file.rfind('/'); slash != std::string_view::npos) file.remove_prefix(slash + 1);
                if (!file.empty() && validUTF8(file) && characters(file) > (named ? characters(comm) : 0) &&
                    (!named || (comm.size() >= 15 && file.starts_with(comm))))
                    name = file;
            }
        }
        if (!first) out += ',';
        first = false;
        out += "{\"pid\":";
        out += d->d_name;
        out += ",\"state\":";
        out += std::to_string(stateForLetter(close[2]));
        out += ",\"name\":";
        if (name.data() == comm.data() && !named) out += "null";
        else putJSONString(out, name);
        out += '}';
    }
    ::closedir(dir);
    out += "]}}\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}
