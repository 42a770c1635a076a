#include "processes/KZProcessLister.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "common/PathString.h"
#include "common/Text.h"
#include "platform/Platform.h"

namespace {

using namespace kz::platform;

// The whole process table: the first three elements are passed; the array is never written.
constexpr int kProcessTablePath[4] = {CTL_KERN, KERN_PROC, KERN_PROC_ALL, 0};

// Allocated as records, so that each is read where it lies; the kernel writes their bytes.
struct ProcessTable {
    std::unique_ptr<KinfoProc[]> buffer;
    std::size_t length = 0;
};

// sysctl's status as an error number: -1 means errno, any other value is the error itself.
int statusError(int status) { return status == -1 ? errno : status; }

// The table read the two-call way: length query, a buffer of exactly that length, fill. ENOMEM on
// the fill means the table grew meanwhile: the buffer goes and the round starts afresh.
int GetBSDProcessList(ProcessTable& table) {
    Kernel& k = kernel();
    for (int attempt = 0; attempt < KZProcessLister::kMaxTableAttempts; ++attempt) {
        std::size_t length = 0;
        int error = statusError(k.sysctl(kProcessTablePath, 3, nullptr, &length, nullptr, 0));
        if (error != 0) return error;

        // Whole records of at least that length (the kernel's lengths are whole records anyway).
        const std::size_t records = length / sizeof(KinfoProc) + (length % sizeof(KinfoProc) != 0 || length == 0);
        std::unique_ptr<KinfoProc[]> buffer(new (std::nothrow) KinfoProc[records]);
        if (!buffer) return ENOMEM;

        const std::size_t capacity = length;
        error = statusError(k.sysctl(kProcessTablePath, 3, buffer.get(), &length, nullptr, 0));
        if (error == ENOMEM) continue;
        if (error != 0) return error;
        // A fill that claims more than the buffer holds would have the records read past its end.
        if (length > capacity) return EIO;
        table.buffer = std::move(buffer);
        table.length = length;
        return 0;
    }
    return ENOMEM;
}

}  // namespace

std::vector<std::shared_ptr<KZProcess>> KZProcessLister::allProcesses() {
    return readAllProcesses().value_or(std::vector<std::shared_ptr<KZProcess>>{});
}

std::optional<std::vector<std::shared_ptr<KZProcess>>> KZProcessLister::readAllProcesses() {
    std::vector<std::shared_ptr<KZProcess>> list;
    ProcessTable table;
    if (GetBSDProcessList(table) != 0) return std::nullopt;

    const std::size_t count = table.length / sizeof(KinfoProc);
    list.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const KinfoProc& record = table.buffer[i];
        const std::int32_t pid = record.kp_proc.p_pid;
        if (pid == 0) continue;
        const auto state = static_cast<std::int8_t>(record.kp_proc.p_stat);
        list.push_back(std::make_shared<KZProcess>(processNameForProc(record.kp_proc), pid, state));
    }
    return list;
}

std::optional<std::string> KZProcessLister::processNameForProc(const ExternProc& proc) {
    std::optional<std::string> name = kz::text::decodeBoundedUTF8(proc.p_comm, sizeof proc.p_comm);
    const std::string_view command(proc.p_comm, ::strnlen(proc.p_comm, sizeof proc.p_comm));
    // Most command names cannot be a cut at all: their executable's path is not read.
    if (name && !kernel().commandNameMayBeCut(command)) return name;
    const std::size_t nameLength = name ? kz::text::utf16Length(*name) : 0;

    if (std::optional<std::string> path = pathForPID(proc.p_pid)) {
        std::string_view file = kz::path::lastPathComponent(*path);
        // A command name cut by the kernel gives way to the full file name; an equal one stays.
        // The platform tells whether the command name can be such a cut at all; an undecodable
        // one always gives way.
        if (!file.empty() && kz::text::utf16Length(file) > nameLength &&
            (!name || kernel().commandNameMayBeCutFrom(command, file)))
            return std::string(file);
    }
    return name;
}

std::optional<std::string> KZProcessLister::pathForPID(std::int32_t pid) { return pathForPID(pid, nullptr); }

std::optional<std::string> KZProcessLister::pathForPID(std::int32_t pid, int* error) {
    char buffer[PROC_PIDPATHINFO_MAXSIZE];
    if (error) *error = 0;
    errno = 0;
    const int result = kernel().proc_pidpath(pid, buffer, sizeof buffer);
    if (result <= 0) {
        if (error) *error = errno;
        return std::nullopt;
    }
    // Bounded: a backend that forgot the NUL yields absent rather than a read past the buffer.
    return kz::text::decodeBoundedUTF8(buffer, sizeof buffer);
}
