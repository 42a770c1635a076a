#include <KZSystemMonitoring/KZCPUFrequency.h>

#include "platform/Platform.h"

using namespace kz::platform;

std::shared_ptr<KZCPUFrequencyData> KZCPUFrequency::collectCPUFrequencyData() {
    std::vector<CpuFrequency> cpus;
    if (kernel().cpu_frequencies(&cpus) != 0) return nullptr;
    std::vector<std::shared_ptr<KZProcessorFrequencyData>> processors;
    double sum = 0;
    for (const CpuFrequency& c : cpus) {
        // A clock of 0 is no reading; bounds that contradict each other are no range. (The clock
        // itself may stand briefly outside them while the driver moves it.)
        if (c.currentHertz == 0) continue;
        auto p = std::make_shared<KZProcessorFrequencyData>();
        p->setProcessorId(c.cpu);
        p->setCurrentFrequency(c.currentHertz);
        if (c.minimumHertz && c.maximumHertz && *c.minimumHertz <= *c.maximumHertz) {
            p->setMinimumFrequency(c.minimumHertz);
            p->setMaximumFrequency(c.maximumHertz);
        }
        sum += static_cast<double>(c.currentHertz);
        processors.push_back(std::move(p));
    }
    if (processors.empty()) return nullptr;
    auto data = std::make_shared<KZCPUFrequencyData>();
    data->setMeanFrequency(sum / static_cast<double>(processors.size()));
    data->setProcessors(std::move(processors));
    return data;
}
