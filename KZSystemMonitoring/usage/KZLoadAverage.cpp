/*
 * Turns the kernel layer's load figures into one record, or null when the read fails or one of the
 * three averages is negative or not finite.
 */
#include <KZSystemMonitoring/KZLoadAverage.h>

#include <cmath>

#include "platform/Platform.h"

using namespace kz::platform;

std::shared_ptr<KZLoadAverageData> KZLoadAverage::collectLoadAverageData() {
    LoadAverage load;
    if (kernel().load_average(&load) != 0) return nullptr;
    // A load is a mean count of tasks: negative or not a number is no reading.
    for (double v : {load.oneMinute, load.fiveMinutes, load.fifteenMinutes})
        if (!std::isfinite(v) || v < 0) return nullptr;
    auto data = std::make_shared<KZLoadAverageData>();
    data->setOneMinuteLoad(load.oneMinute);
    data->setFiveMinuteLoad(load.fiveMinutes);
    data->setFifteenMinuteLoad(load.fifteenMinutes);
    // The task counts are set as a pair or not at all: 5 runnable of 3 leaves both out, while the
    // loads still stand.
    if (load.runnableTasks && load.totalTasks && *load.runnableTasks <= *load.totalTasks) {
        data->setRunnableTasks(load.runnableTasks);
        data->setTotalTasks(load.totalTasks);
    }
    return data;
}
