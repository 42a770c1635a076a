#pragma once

// serve and top live in programs of their own, kzsysmon-serve and kzsysmon-top, so that the other
// commands map none of the exporter's libraries (prometheus-cpp, libmicrohttpd, GnuTLS, yaml-cpp)
// nor ncurses. kzsysmon registers a launcher for each (HelperPrograms.cpp): the same name,
// description and order, so `kzsysmon --help` lists them as before; as soon as the parse reaches
// one, the launcher replaces the process with the helper program, given the very same arguments,
// which parses them again with the command itself in the launcher's place. Every command but the
// other heavy one is linked into each helper too, so a command line that names several commands
// runs in it as it would have in one program.

#include <string>
#include <string_view>

#include <CLI/CLI.hpp>

namespace kzsysmon {

// The names and descriptions both the launcher and the command itself declare.
inline constexpr int kServeOrder = 74;
inline constexpr const char* kServeName = "serve";
inline constexpr const char* kServeDescription =
    "Serve the machine's facts to Prometheus on /metrics until interrupted";
inline constexpr int kTopOrder = 63;
inline constexpr const char* kTopName = "top";
inline constexpr const char* kTopDescription =
    "A full-screen live view of the processes (CPU, memory, time) and the machine's load, refreshed "
    "every --interval seconds; --batch prints plain snapshots instead";

// The exit status when a helper program cannot be run (as a shell's for a command not found).
inline constexpr int kHelperMissing = 127;

// Raised by a launcher that cannot run its program; main() prints what() alone, one line, and
// exits with status().
class HelperUnavailable : public std::runtime_error {
public:
    HelperUnavailable(const std::string& message, int status) : std::runtime_error(message), status_(status) {}
    int status() const { return status_; }

private:
    int status_;
};

// main() hands over its arguments, which a launcher passes on unchanged.
void rememberCommandLine(char** argv);

// Where the helper program of that file name is: beside the running executable, else in the
// installation's libexec directory (found from the executable's own directory first, so an
// installation moved as a whole still works, then at the configured prefix). Empty when none is
// an executable file; `looked` lists the directories tried, for the error.
std::string helperProgramPath(std::string_view fileName, std::string& looked);

}  // namespace kzsysmon
