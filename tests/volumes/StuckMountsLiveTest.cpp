// Volumes whose statfs a daemon answers, when the daemon stops answering: a fuseblk disk and an
// overlay whose lower layer is a FUSE mount. The listing must come back (within a watchdog that
// fails the test instead of hanging the suite) without that volume, and a second listing must
// not start another worker for a mount whose first is still stuck. Private mount namespace,
// as the other mount tests (MountSandbox.h); skips where the machine refuses.

#include <gtest/gtest.h>

#include <KZSystemMonitoring/KZHardwareVolumeUsage.h>

#include <fcntl.h>
#include <linux/fuse.h>
#include <linux/loop.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "MountSandbox.h"
#include "platform/Platform.h"
#include "platform/linux/foundation/DeadlineCapacity.h"
#include "platform/linux/foundation/LinuxFoundation.h"

using kz::platform::linux_backend::capacityWorkersRunning;
using kz::platform::linux_backend::capacityWorkersStarted;
using kz::platform::linux_backend::LinuxFoundation;
using kz::PropertyListValue;
using kz::test::ScratchDir;
namespace keys = kz::platform;

namespace {

constexpr auto kWatchdog = std::chrono::seconds(20);

#define SKIP_UNLESS_PRIVATE_MOUNTS()                                                         \
    do {                                                                                     \
        if (auto refused = kz::test::enterPrivateMountNamespace()) GTEST_SKIP() << *refused; \
    } while (0)

std::uint64_t totalCapacityOf(const std::string& path) {
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0) return 0;
    return std::uint64_t{info.f_blocks} * info.f_frsize;
}

// A loop device over a file of 1 MiB the test made, detached when the guard goes (and by the
// kernel once its last user is gone: autoclear).
class LoopDevice {
public:
    explicit LoopDevice(const std::string& backingPath) {
        const int backing = ::open(backingPath.c_str(), O_RDWR | O_CLOEXEC);
        if (backing < 0 || ::ftruncate(backing, 1 << 20) != 0) {
            error_ = std::string("backing file: ") + std::strerror(errno);
            if (backing >= 0) ::close(backing);
            return;
        }
        const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
        const int number = control >= 0 ? ::ioctl(control, LOOP_CTL_GET_FREE) : -1;
        if (control >= 0) ::close(control);
        if (number < 0) {
            error_ = std::string("no free loop device: ") + std::strerror(errno);
            ::close(backing);
            return;
        }
        path_ = "/dev/loop" + std::to_string(number);
        fd_ = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
        loop_config config{};
        config.fd = static_cast<std::uint32_t>(backing);
        config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
        if (fd_ < 0 || ::ioctl(fd_, LOOP_CONFIGURE, &config) != 0) {
            error_ = path_ + ": " + std::strerror(errno);
            if (fd_ >= 0) ::close(fd_);
            fd_ = -1;
        }
        ::close(backing);
    }
    ~LoopDevice() {
        if (fd_ >= 0) {
            ::ioctl(fd_, LOOP_CLR_FD, 0);
            ::close(fd_);
        }
    }
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;

    const std::optional<std::string>& error() const { return error_; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    int fd_ = -1;
    std::optional<std::string> error_;
};

// A FUSE file system of one empty directory whose daemon (a thread of the test) answers until
// stop() and then never again: after stop() nothing reads the device, so requests stay queued
// and their callers wait (killably) until the connection is aborted by closing the device.
class PausableFuseMount {
public:
    explicit PausableFuseMount(const std::string& mountPoint) : mountPoint_(mountPoint) {
        fd_ = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (fd_ < 0) {
            error_ = std::string("/dev/fuse: ") + std::strerror(errno);
            return;
        }
        const std::string options = "fd=" + std::to_string(fd_) + ",rootmode=40000,user_id=0,group_id=0";
        if (::mount("kzpaused", mountPoint.c_str(), "fuse", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
            error_ = std::string("mounting fuse: ") + std::strerror(errno);
            abort();
            return;
        }
        mounted_ = true;
        daemon_ = std::thread([this] { serve(); });
    }
    ~PausableFuseMount() {
        stop();
        abort();
        if (mounted_) ::umount2(mountPoint_.c_str(), MNT_DETACH);
    }
    PausableFuseMount(const PausableFuseMount&) = delete;
    PausableFuseMount& operator=(const PausableFuseMount&) = delete;

    const std::optional<std::string>& error() const { return error_; }
    // Returns once the daemon has read its last request (and answered it).
    void stop() {
        stopping_ = true;
        if (daemon_.joinable()) daemon_.join();
    }
    void abort() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    void reply(std::uint64_t unique, int error, const void* body = nullptr, std::size_t size = 0) {
        fuse_out_header header{};
        header.len = static_cast<std::uint32_t>(sizeof header + size);
        header.error = -error;
        header.unique = unique;
        std::vector<char> out(sizeof header + size);
        std::memcpy(out.data(), &header, sizeof header);
        if (size) std::memcpy(out.data() + sizeof header, body, size);
        (void)!::write(fd_, out.data(), out.size());
    }

    void serve() {
        std::vector<char> buffer(1 << 20 | 4096);
        while (!stopping_) {
            pollfd entry{fd_, POLLIN, 0};
            if (::poll(&entry, 1, 20) <= 0 || stopping_) continue;
            const ssize_t got = ::read(fd_, buffer.data(), buffer.size());
            if (got < static_cast<ssize_t>(sizeof(fuse_in_header))) {
                if (got < 0 && errno != EINTR && errno != EAGAIN && errno != ENOENT) return;
                continue;
            }
            fuse_in_header in{};
            std::memcpy(&in, buffer.data(), sizeof in);
            const char* body = buffer.data() + sizeof in;
            switch (in.opcode) {
            case FUSE_INIT: {
                fuse_init_in init{};
                std::memcpy(&init, body, std::min<std::size_t>(sizeof init, got - sizeof in));
                fuse_init_out out{};
                out.major = FUSE_KERNEL_VERSION;
                out.minor = std::min<std::uint32_t>(init.minor, FUSE_KERNEL_MINOR_VERSION);
                out.max_readahead = init.max_readahead;
                out.max_write = 4096;
                out.max_background = 4;
                out.congestion_threshold = 3;
                out.time_gran = 1;
                reply(in.unique, 0, &out, sizeof out);
                break;
            }
            case FUSE_GETATTR: {
                fuse_attr_out out{};
                out.attr.ino = 1;
                out.attr.mode = S_IFDIR | 0755;
                out.attr.nlink = 2;
                reply(in.unique, 0, &out, sizeof out);
                break;
            }
            case FUSE_STATFS: {
                fuse_statfs_out out{};
                out.st.blocks = 1000;
                out.st.bfree = out.st.bavail = 500;
                out.st.bsize = out.st.frsize = 4096;
                out.st.namelen = 255;
                reply(in.unique, 0, &out, sizeof out);
                break;
            }
            case FUSE_OPENDIR: {
                fuse_open_out out{};
                out.fh = 1;
                reply(in.unique, 0, &out, sizeof out);
                break;
            }
            case FUSE_READDIR:
            case FUSE_RELEASEDIR:
            case FUSE_FLUSH:
                reply(in.unique, 0);
                break;
            case FUSE_LOOKUP:
                reply(in.unique, ENOENT);
                break;
            case FUSE_FORGET:
            case FUSE_BATCH_FORGET:
            case FUSE_INTERRUPT:
                break;  // no answer is wanted
            default:
                reply(in.unique, ENOSYS);
            }
        }
    }

    std::string mountPoint_;
    int fd_ = -1;
    bool mounted_ = false;
    std::atomic<bool> stopping_{false};
    std::thread daemon_;
    std::optional<std::string> error_;
};

bool hasVolumeNamed(const std::vector<std::shared_ptr<KZHardwareVolumeUsageData>>& volumes, const std::string& name) {
    return std::any_of(volumes.begin(), volumes.end(), [&](const auto& v) { return v->name() == name; });
}
bool hasVolumeOfSize(const std::vector<std::shared_ptr<KZHardwareVolumeUsageData>>& volumes, std::uint64_t total) {
    return std::any_of(volumes.begin(), volumes.end(), [&](const auto& v) { return v->totalCapacity() == total; });
}

// Waits (bounded) until no worker is alive any more: the stuck ones came back once the
// connection was aborted.
bool workersComeBack() {
    const auto until = std::chrono::steady_clock::now() + kWatchdog;
    while (capacityWorkersRunning() > 0) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The collector's listing twice while the daemon behind `stuckName` never answers: both return,
// "/" is listed and the stuck volume is not, the first starts workers and the second none (the
// first's are still stuck). unblock aborts the connection.
void expectListingsPassOver(const std::string& stuckName, const std::function<void()>& unblock) {
    const std::uint64_t rootTotal = totalCapacityOf("/");
    LinuxFoundation foundation("/");
    kz::platform::ScopedOverride<kz::platform::Foundation> native{foundation};
    std::vector<std::shared_ptr<KZHardwareVolumeUsageData>> first, second;
    const std::uint64_t before = capacityWorkersStarted();
    std::uint64_t afterFirst = 0, afterSecond = 0;
    std::size_t stuckAfterSecond = 0;
    const bool inTime = kz::test::finishesWithin(
        kWatchdog,
        [&] {
            first = KZHardwareVolumeUsage::collectVolumesUsageData();
            afterFirst = capacityWorkersStarted();
            second = KZHardwareVolumeUsage::collectVolumesUsageData();
            afterSecond = capacityWorkersStarted();
            stuckAfterSecond = capacityWorkersRunning();
        },
        unblock);
    ASSERT_TRUE(inTime) << "the listing waited on a daemon that never answers";
    for (const auto* volumes : {&first, &second}) {
        EXPECT_TRUE(hasVolumeOfSize(*volumes, rootTotal)) << "the root volume is missing";
        EXPECT_FALSE(hasVolumeNamed(*volumes, stuckName));
    }
    EXPECT_GT(afterFirst, before) << "no worker measured the daemon's volume";
    EXPECT_EQ(afterSecond, afterFirst) << "a stuck mount was asked again";
    EXPECT_GE(stuckAfterSecond, 1u);

    // Once the connection is aborted the workers come back, and the mount is asked again.
    unblock();
    ASSERT_TRUE(workersComeBack()) << "a worker stayed stuck after the connection was aborted";
    const bool againInTime = kz::test::finishesWithin(
        kWatchdog, [&] { second = KZHardwareVolumeUsage::collectVolumesUsageData(); }, [] {});
    ASSERT_TRUE(againInTime);
    EXPECT_GT(capacityWorkersStarted(), afterSecond);
    EXPECT_FALSE(hasVolumeNamed(second, stuckName));  // an aborted connection has no capacity either
}

// A fuseblk mount at scratch/kzstuckblk over a loop device of a file the test made, its daemon
// silent. Skips (through the error text) where the machine refuses.
struct StuckFuseblk {
    explicit StuckFuseblk(ScratchDir& scratch)
        : loop(scratch.file("disk.img")), point(scratch.directory("kzstuckblk")) {
        if (loop.error()) {
            error = *loop.error();
            return;
        }
        disk.emplace(point, "fuseblk", loop.path().c_str());
        if (disk->error()) error = *disk->error() + " (fuseblk over " + loop.path() + ")";
    }
    LoopDevice loop;
    std::string point;
    std::optional<kz::test::SilentFuseMount> disk;
    std::optional<std::string> error;
};

#define SKIP_UNLESS_FUSEBLK()                                                                                     \
    SKIP_UNLESS_PRIVATE_MOUNTS();                                                                                 \
    if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no usable /dev/fuse";                           \
    if (::access("/dev/loop-control", R_OK | W_OK) != 0) GTEST_SKIP() << "no usable /dev/loop-control";           \
    ScratchDir scratch;                                                                                           \
    ASSERT_TRUE(scratch.ok());                                                                                    \
    StuckFuseblk stuck(scratch);                                                                                  \
    if (stuck.error) GTEST_SKIP() << *stuck.error

TEST(StuckMountsLive, AFuseblkDiskWhoseDaemonNeverAnswersCostsOneDeadlineOnce) {
    SKIP_UNLESS_FUSEBLK();
    expectListingsPassOver("kzstuckblk", [&] { stuck.disk->abort(); });
}

// Callers asking of one mount at once (the exporter's scrape threads) share its one worker.
TEST(StuckMountsLive, CallersAtOnceShareOneWorker) {
    SKIP_UNLESS_FUSEBLK();
    LinuxFoundation foundation("/");
    const std::string url = "file://" + stuck.point + "/";
    const std::vector<std::string> capacity{std::string(keys::NSURLVolumeTotalCapacityKey)};
    const std::uint64_t before = capacityWorkersStarted();
    std::atomic<int> withCapacity{0}, answered{0};
    const bool inTime = kz::test::finishesWithin(
        kWatchdog,
        [&] {
            std::vector<std::thread> callers;
            for (int i = 0; i < 6; ++i)
                callers.emplace_back([&] {
                    const PropertyListValue v = foundation.resourceValuesForKeys(url, capacity);
                    answered += v.isDictionary();
                    withCapacity += v.containsKey(keys::NSURLVolumeTotalCapacityKey);
                });
            for (std::thread& caller : callers) caller.join();
        },
        [&] { stuck.disk->abort(); });
    ASSERT_TRUE(inTime) << "a caller waited on a daemon that never answers";
    EXPECT_EQ(answered.load(), 6);
    EXPECT_EQ(withCapacity.load(), 0);
    EXPECT_EQ(capacityWorkersStarted(), before + 1);
    stuck.disk->abort();
    EXPECT_TRUE(workersComeBack());
}

TEST(StuckMountsLive, AnOverlayOnAFuseMountThatStopsAnsweringCostsOneDeadlineOnce) {
    SKIP_UNLESS_PRIVATE_MOUNTS();
    if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no usable /dev/fuse";
    ScratchDir scratch;
    ASSERT_TRUE(scratch.ok());
    const std::string lower = scratch.directory("kzfuselower");
    const std::string other = scratch.directory("kzotherlower");
    const std::string merged = scratch.directory("kzmerged");
    PausableFuseMount fuse(lower);
    if (fuse.error()) GTEST_SKIP() << *fuse.error();
    // Read-only: the root's statfs goes to the top lower layer, the FUSE mount.
    const std::string options = "lowerdir=" + lower + ":" + other;
    if (::mount("kzoverlay", merged.c_str(), "overlay", MS_RDONLY, options.c_str()) != 0)
        GTEST_SKIP() << "overlay over FUSE: " << std::strerror(errno);
    fuse.stop();
    expectListingsPassOver("kzmerged", [&] { fuse.abort(); });
}

}  // namespace
