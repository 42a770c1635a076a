// The calling process's control group: /proc/self/cgroup names it, /proc/self/mountinfo tells
// where each hierarchy is mounted, and the group's files (v1 or v2) give its limits and use.

#include <algorithm>
#include <cerrno>
#include <string>

#include "platform/linux/kernel/LinuxKernel.h"
#include "platform/linux/parsers/ControlGroup.h"
#include "platform/linux/parsers/Scan.h"
#include "platform/linux/parsers/Sysfs.h"

namespace kz::platform::linux_backend {
namespace {

using namespace parsers;

// Where one controller's group lives below the root: its directory and the directory of the
// hierarchy's mount, which bounds the walk up through the ancestors.
struct GroupDir {
    std::string dir;
    std::string top;
    bool unified = false;
};

bool lists(const std::vector<std::string>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The group's directory in a mount: the listed path is relative to the cgroup namespace; a
// mount of a sub-group (a container's view) has that group as its root. A path outside what the
// mount shows ("/.." in another namespace) is read at the mount's top.
std::string joinGroup(const CgroupMount& mount, const std::string& path) {
    std::string rel = path;
    if (mount.root != "/" && rel.starts_with(mount.root) &&
        (rel.size() == mount.root.size() || rel[mount.root.size()] == '/'))
        rel.erase(0, mount.root.size());
    if (rel.starts_with("/..")) rel.clear();
    std::string dir = mount.mountPoint;
    if (rel != "/") dir += rel;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

std::optional<GroupDir> findGroup(std::string_view controller, const std::vector<CgroupMembership>& groups,
                                  const std::vector<CgroupMount>& mounts) {
    for (const auto& g : groups) {
        if (g.hierarchy == 0 || !lists(g.controllers, controller)) continue;
        for (const auto& m : mounts)
            if (!m.unified && lists(m.controllers, controller)) return GroupDir{joinGroup(m, g.path), m.mountPoint, false};
    }
    for (const auto& g : groups) {
        if (g.hierarchy != 0) continue;
        for (const auto& m : mounts)
            if (m.unified) return GroupDir{joinGroup(m, g.path), m.mountPoint, true};
    }
    return std::nullopt;
}

// The group as the hierarchy names it: its directory below the mount ("/" for the top).
std::string groupPath(const GroupDir& group) {
    std::string path = group.dir.substr(std::min(group.top.size(), group.dir.size()));
    if (path.empty()) path.assign(1, '/');
    return path;
}

class GroupReader {
public:
    explicit GroupReader(const RootDir& root) : root_(root) {}

    std::optional<std::string_view> read(const std::string& dir, std::string_view file) {
        if (!root_.readFile(dir + "/" + std::string(file), text_)) return std::nullopt;
        return std::string_view(text_);
    }

    // The tightest limit of the group and its ancestors up to the hierarchy's top.
    template <class Parse>
    GroupLimit tightest(const GroupDir& group, std::string_view file, Parse parse) {
        GroupLimit best;
        std::string dir = group.dir;
        for (;;) {
            if (auto text = read(dir, file)) {
                GroupLimit here = parse(*text);
                if (here.stated && (!best.stated || (best.unlimited && !here.unlimited) ||
                                    (!best.unlimited && !here.unlimited && here.value < best.value)))
                    best = here;
            }
            if (dir.size() <= group.top.size()) break;
            const auto slash = dir.rfind('/');
            if (slash == std::string::npos || slash < group.top.size()) break;
            dir.resize(slash);
        }
        return best;
    }

private:
    const RootDir& root_;
    std::string text_;
};

void readCpu(GroupReader& reader, const GroupDir& group, ControlGroupFacts& out) {
    // The quota as a share: compared across levels as quota/period, delivered with its period.
    double bestShare = -1;
    std::string dir = group.dir;
    for (;;) {
        std::optional<CpuMax> level;
        if (group.unified) {
            if (auto text = reader.read(dir, "cpu.max")) level = parseCpuMax(*text);
        } else if (auto quota = reader.read(dir, "cpu.cfs_quota_us")) {
            GroupLimit q = parseGroupLimit(*quota);
            if (auto period = reader.read(dir, "cpu.cfs_period_us"); q.stated && period) {
                auto p = parseDecimal(trim(*period));
                if (p && *p > 0) level = CpuMax{q, *p};
            }
        }
        if (level) {
            if (!out.cpuQuotaMicroseconds.stated) {
                out.cpuQuotaMicroseconds = level->quota;
                out.cpuPeriodMicroseconds = level->period;
            }
            if (!level->quota.unlimited) {
                const double share = static_cast<double>(level->quota.value) / static_cast<double>(level->period);
                if (bestShare < 0 || share < bestShare) {
                    bestShare = share;
                    out.cpuQuotaMicroseconds = level->quota;
                    out.cpuPeriodMicroseconds = level->period;
                }
            }
        }
        if (dir.size() <= group.top.size()) break;
        const auto slash = dir.rfind('/');
        if (slash == std::string::npos || slash < group.top.size()) break;
        dir.resize(slash);
    }
    if (auto stat = reader.read(group.dir, "cpu.stat")) {
        out.cpuPeriods = parseKeyedValue(*stat, "nr_periods");
        out.cpuThrottledPeriods = parseKeyedValue(*stat, "nr_throttled");
        if (group.unified) {
            out.cpuThrottledMicroseconds = parseKeyedValue(*stat, "throttled_usec");
        } else if (auto ns = parseKeyedValue(*stat, "throttled_time")) {
            out.cpuThrottledMicroseconds = *ns / 1000;  // v1 counts nanoseconds
        }
    }
}

}  // namespace

int LinuxKernel::control_group_facts(ControlGroupFacts* out) {
    if (out == nullptr) {
        errno = EFAULT;
        return -1;
    }
    auto cgroupText = root_.readFile("proc/self/cgroup");
    auto mountText = root_.readFile("proc/self/mountinfo");
    std::optional<std::vector<CgroupMembership>> groups;
    if (cgroupText) groups = parseProcCgroup(*cgroupText);
    if (!groups || groups->empty() || !mountText) {
        errno = ENOENT;
        return -1;
    }
    const auto mounts = parseCgroupMounts(*mountText);
    ControlGroupFacts facts;
    GroupReader reader(root_);
    bool anyV1 = false, any = false;

    if (auto g = findGroup("memory", *groups, mounts)) {
        any = true;
        anyV1 |= !g->unified;
        facts.path = groupPath(*g);
        facts.memoryLimitBytes = reader.tightest(*g, g->unified ? "memory.max" : "memory.limit_in_bytes", parseGroupLimit);
        if (auto text = reader.read(g->dir, g->unified ? "memory.current" : "memory.usage_in_bytes"))
            facts.memoryCurrentBytes = parseDecimal(trim(*text));
    }
    if (auto g = findGroup("cpu", *groups, mounts)) {
        any = true;
        anyV1 |= !g->unified;
        readCpu(reader, *g, facts);
    }
    if (auto g = findGroup("cpuset", *groups, mounts)) {
        any = true;
        anyV1 |= !g->unified;
        auto text = reader.read(g->dir, g->unified ? "cpuset.cpus.effective" : "cpuset.effective_cpus");
        if (!text && !g->unified) text = reader.read(g->dir, "cpuset.cpus");
        if (text)
            if (auto list = parseCpuList(*text); list && !list->empty())
                facts.cpusetCpus = static_cast<std::uint32_t>(list->size());
    }
    if (auto g = findGroup("pids", *groups, mounts)) {
        any = true;
        anyV1 |= !g->unified;
        facts.pidsLimit = reader.tightest(*g, "pids.max", parseGroupLimit);
        if (auto text = reader.read(g->dir, "pids.current")) facts.pidsCurrent = parseDecimal(trim(*text));
    }
    // Pressure is kept per group only in the unified hierarchy.
    for (const auto& g : *groups) {
        if (g.hierarchy != 0) continue;
        for (const auto& m : mounts) {
            if (!m.unified) continue;
            const std::string dir = joinGroup(m, g.path);
            if (auto text = reader.read(dir, "cpu.pressure")) facts.cpuPressure = parsePressure(*text);
            if (auto text = reader.read(dir, "memory.pressure")) facts.memoryPressure = parsePressure(*text);
            if (auto text = reader.read(dir, "io.pressure")) facts.ioPressure = parsePressure(*text);
            if (facts.path.empty()) facts.path = groupPath(GroupDir{dir, m.mountPoint, true});
            any = true;
            break;
        }
        break;
    }
    if (!any) {
        errno = ENOENT;
        return -1;
    }
    facts.version = anyV1 ? 1 : 2;
    *out = std::move(facts);
    return 0;
}

}  // namespace kz::platform::linux_backend
