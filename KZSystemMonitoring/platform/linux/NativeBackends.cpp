// installNativeBackends for this build: the five Linux backends over one root, optionally with a
// recorder that copies what they read into a tree a later call replays.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/Platform.h"
#include "platform/linux/RootDir.h"
#include "platform/linux/TreeRecorder.h"
#include "platform/linux/UniqueFd.h"
#include "platform/linux/companion/LinuxCompanion.h"
#include "platform/linux/foundation/LinuxFoundation.h"
#include "platform/linux/foundation/MountLookup.h"
#include "platform/linux/ioregistry/LinuxIORegistry.h"
#include "platform/linux/kernel/LinuxKernel.h"
#include "platform/linux/network/NetlinkFacts.h"
#include "platform/linux/systemconfiguration/LinuxSystemConfiguration.h"

namespace kz::platform {
namespace {

namespace fs = std::filesystem;
namespace lb = linux_backend;

// The five Linux backends over one root. What they share per root is made here once and handed
// to each, so that adding such a thing touches this one place.
struct LinuxBackends {
    LinuxBackends(const std::string& root, lb::RootRecorder* recorder)
        : networkFacts(lb::net::openLinkFacts(root, recorder)),
          kernel(root, recorder, networkFacts),
          foundation(root, {}, recorder),
          systemConfiguration(root, recorder, networkFacts),
          companion(root, recorder),
          ioRegistry(root, recorder, networkFacts) {}
    // One source of network facts for the three backends that read links: one moment for all.
    std::shared_ptr<lb::net::LinkFactsSource> networkFacts;
    lb::LinuxKernel kernel;
    lb::LinuxFoundation foundation;
    lb::LinuxSystemConfiguration systemConfiguration;
    lb::LinuxCompanion companion;
    lb::LinuxIORegistry ioRegistry;
};

std::unique_ptr<LinuxBackends> makeBackends(const std::string& root, lb::RootRecorder* recorder) {
    return std::make_unique<LinuxBackends>(root, recorder);
}

class InstalledBackends final : public NativeBackends {
public:
    InstalledBackends(const std::string& root, std::unique_ptr<lb::TreeRecorder> recorder)
        : live_(lb::RootDir(root).isLive()), recorder_(std::move(recorder)), backends_(makeBackends(root, recorder_.get())) {
        previousKernel_ = exchangeBackend(static_cast<Kernel*>(&backends_->kernel));
        previousFoundation_ = exchangeBackend(static_cast<Foundation*>(&backends_->foundation));
        previousSystemConfiguration_ = exchangeBackend(static_cast<SystemConfiguration*>(&backends_->systemConfiguration));
        previousCompanion_ = exchangeBackend(static_cast<Companion*>(&backends_->companion));
        previousIORegistry_ = exchangeBackend(static_cast<IORegistry*>(&backends_->ioRegistry));
    }

    ~InstalledBackends() override {
        exchangeBackend(previousKernel_);
        exchangeBackend(previousFoundation_);
        exchangeBackend(previousSystemConfiguration_);
        exchangeBackend(previousCompanion_);
        exchangeBackend(previousIORegistry_);
        backends_.reset();  // before the recorder their roots tell
    }

    // The capacities measured, and for the live system the dumps of links, addresses and routes,
    // which are answers of netlink rather than files. A recorded or fixture root's own dump was
    // copied as the backends read it.
    bool finishRecording(std::string* why) override {
        if (!recorder_) return true;
        const bool whole = recorder_->finish();
        if (live_) {
            auto dumps = lb::net::recordLinkDumps();
            if (!dumps) return failed(why, "the network facts could not be dumped; the recording has none");
            if (!recorder_->writeBeside(lb::net::kRecordingPath, *dumps))
                return failed(why, "the network facts could not be written");
        }
        if (!whole) return failed(why, "some entries could not be written");
        return true;
    }

    std::size_t recordedEntries() const override { return recorder_ ? recorder_->entries() : 0; }

private:
    static bool failed(std::string* why, const char* reason) {
        if (why != nullptr) *why = reason;
        return false;
    }

    bool live_;
    std::unique_ptr<lb::TreeRecorder> recorder_;
    std::unique_ptr<LinuxBackends> backends_;
    Kernel* previousKernel_ = nullptr;
    Foundation* previousFoundation_ = nullptr;
    SystemConfiguration* previousSystemConfiguration_ = nullptr;
    Companion* previousCompanion_ = nullptr;
    IORegistry* previousIORegistry_ = nullptr;
};

// An existing directory with nothing in it; errno says why not.
bool isEmptyDirectory(const std::string& path) {
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (error || !fs::is_directory(status)) {
        errno = error ? error.value() : ENOTDIR;
        return false;
    }
    if (!fs::is_empty(path, error)) {
        errno = error ? error.value() : ENOTEMPTY;
        return false;
    }
    return true;
}

// Whether a tree is a recording: `record` makes its recording directory first of all (the
// capacities are written into it at the end). Looked up without following a link.
bool isRecording(const lb::RootDir& tree) {
    const lb::UniqueFd marker(tree.openBeneath(lb::kRecordingDirectory, O_PATH | O_DIRECTORY));
    return marker.get() >= 0;
}

}  // namespace

std::unique_ptr<NativeBackends> installNativeBackends(const std::string& root, const std::string& recordInto) {
    const std::string below = root.empty() ? std::string("/") : root;
    if (lb::UniqueFd(::open(below.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)).get() < 0) return nullptr;
    // A tree replayed must be a recording: any other directory would answer every question
    // with absent values, as if it were a machine that has none.
    if (recordInto.empty()) {
        const lb::RootDir tree(below);
        if (!tree.isLive() && !isRecording(tree)) {
            errno = ENODATA;
            return nullptr;
        }
    }
    std::unique_ptr<lb::TreeRecorder> recorder;
    if (!recordInto.empty()) {
        if (!isEmptyDirectory(recordInto)) return nullptr;
        std::error_code error;
        const fs::path tree = fs::absolute(recordInto, error);
        // The directory that marks the tree as a recording (see readMountCapacity).
        if (!error) fs::create_directory(tree / lb::kRecordingDirectory, error);
        if (error) {
            errno = error.value();
            return nullptr;
        }
        recorder = std::make_unique<lb::TreeRecorder>(below, tree);
    }
    return std::make_unique<InstalledBackends>(below, std::move(recorder));
}

}  // namespace kz::platform
