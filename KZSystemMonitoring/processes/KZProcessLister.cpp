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

namespace {

// A name decoded from the command name, and the command's bytes: the executable's file name
// stands in where the command name is the kernel's cut of it (or undecodable). Views until the
// one name chosen is copied: a listing makes a single string per process.
std::optional<std::string> chooseName(std::optional<std::string_view> name, std::string_view command,
                                      std::optional<std::string_view> path) {
    const std::size_t nameLength = name ? kz::text::utf16Length(*name) : 0;
    if (path) {
        std::string_view file = kz::path::lastPathComponent(*path);
        // A command name cut by the kernel gives way to the full file name; an equal one stays.
        // The platform tells whether the command name can be such a cut at all; an undecodable
        // one always gives way.
        if (!file.empty() && kz::text::utf16Length(file) > nameLength &&
            (!name || kernel().commandNameMayBeCutFrom(command, file)))
            return std::string(file);
    }
    if (name) return std::string(*name);
    return std::nullopt;
}

// The text of a bounded buffer up to its NUL, when there is one and the text is valid UTF-8.
std::optional<std::string_view> boundedUTF8(const char* bytes, std::size_t capacity) {
    const void* nul = std::memchr(bytes, '\0', capacity);
    if (nul == nullptr) return std::nullopt;
    const std::string_view text(bytes, static_cast<std::size_t>(static_cast<const char*>(nul) - bytes));
    if (!kz::text::isValidUTF8(text)) return std::nullopt;
    return text;
}

// The command's bytes as the table holds them: at most MAXCOMLEN, not ending inside a character.
std::string_view asListed(std::string_view command) {
    command = command.substr(0, command.find('\0'));
    if (command.size() <= MAXCOMLEN) return command;
    std::size_t length = MAXCOMLEN;
    for (int back = 0; back < 3 && length > 0 && (static_cast<unsigned char>(command[length]) & 0xC0) == 0x80; ++back)
        --length;
    return command.substr(0, length);
}

}  // namespace

std::optional<std::string> KZProcessLister::processNameForProc(const ExternProc& proc) {
    const std::optional<std::string_view> name = boundedUTF8(proc.p_comm, sizeof proc.p_comm);
    const std::string_view command(proc.p_comm, ::strnlen(proc.p_comm, sizeof proc.p_comm));
    // Read only where it can matter: most command names are shorter than the kernel's cut.
    if (name && !kernel().commandNameMayBeCut(command)) return std::string(*name);
    char buffer[PROC_PIDPATHINFO_MAXSIZE];
    errno = 0;
    std::optional<std::string_view> path;
    if (kernel().proc_pidpath(proc.p_pid, buffer, sizeof buffer) > 0) path = boundedUTF8(buffer, sizeof buffer);
    return chooseName(name, command, path);
}

std::optional<std::string> KZProcessLister::nameForCommand(std::string_view command, const std::optional<std::string>& path) {
    command = asListed(command);
    std::optional<std::string_view> name;
    if (kz::text::isValidUTF8(command)) name = command;
    std::optional<std::string_view> file;
    if (path) file = *path;
    return chooseName(name, command, file);
}

bool KZProcessLister::nameNeedsPath(std::string_view command) {
    command = asListed(command);
    return !kz::text::isValidUTF8(command) || kernel().commandNameMayBeCut(command);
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
