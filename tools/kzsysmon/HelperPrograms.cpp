// The launchers of serve and top (HelperPrograms.h says why they run programs of their own).

#include "HelperPrograms.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <vector>

#include "Report.h"

namespace kzsysmon {
namespace {

char** commandLine = nullptr;

bool isExecutableFile(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The directory of the running executable, from the kernel's own link (argv[0] may be any text).
std::string ownDirectory() {
    std::string path(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= path.size()) return {};
    path.resize(static_cast<std::size_t>(n));
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash == 0 ? 1 : slash);
}

// Replaces this process with the command's program, given kzsysmon's own arguments; returns only
// by throwing.
[[noreturn]] void runHelper(const char* command, const std::string& fileName) {
    // In a helper program only the other heavy command is still a launcher: both on one command
    // line would make each program hand over to the other.
    if (replacesALauncher())
        throw HelperUnavailable("kzsysmon: serve and top cannot run in one command line", 2);
    std::string looked;
    const std::string path = helperProgramPath(fileName, looked);
    if (path.empty())
        throw HelperUnavailable(std::string("kzsysmon: cannot run ") + command + ": " + fileName + " is in none of " + looked,
                                kHelperMissing);
    if (commandLine == nullptr) throw HelperUnavailable(std::string("kzsysmon: cannot run ") + command, kHelperMissing);
    std::cout.flush();
    ::execv(path.c_str(), commandLine);
    throw HelperUnavailable(std::string("kzsysmon: cannot run ") + command + ": " + path + ": " + std::strerror(errno),
                            kHelperMissing);
}

void addLauncher(CLI::App& app, const char* name, const char* description, const char* fileName) {
    app.add_subcommand(name, description)->preparse_callback([name, fileName](std::size_t) { runHelper(name, fileName); });
}

const bool serveLauncher = registerCommand(
    {kServeOrder, [](CLI::App& app, Options&, int&) { addLauncher(app, kServeName, kServeDescription, "kzsysmon-serve"); },
     true},
    {kServeName});
const bool topLauncher = registerCommand(
    {kTopOrder, [](CLI::App& app, Options&, int&) { addLauncher(app, kTopName, kTopDescription, "kzsysmon-top"); }, true},
    {kTopName});

}  // namespace

void rememberCommandLine(char** argv) { commandLine = argv; }

std::string helperProgramPath(std::string_view fileName, std::string& looked) {
    std::vector<std::string> directories;
    const std::string own = ownDirectory();
    if (!own.empty()) {
        directories.push_back(own);
        directories.push_back(std::filesystem::path(own + "/" + KZSYSMON_LIBEXEC_FROM_BINDIR).lexically_normal().string());
    }
    directories.push_back(KZSYSMON_LIBEXEC_DIR);
    looked.clear();
    for (std::size_t i = 0; i < directories.size(); ++i) {
        const std::string path = directories[i] + "/" + std::string(fileName);
        if (isExecutableFile(path)) return path;
        looked += (i == 0 ? "" : ", ") + directories[i];
    }
    return {};
}

}  // namespace kzsysmon
