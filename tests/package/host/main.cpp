/*
 * Prints the processor name and count, the system version and the network interfaces of the
 * running machine through the library's C++ header, with a placeholder for an absent name, and
 * returns 0 whatever the answers were.
 */
#include <KZSystemMonitoring/KZSystemMonitoring.h>

#include <cstdio>
#include <cstdlib>

int main() {
    char* cpu = getProcessorTypeName();
    std::printf("processor: %s\n", cpu ? cpu : "(absent)");
    std::free(cpu);
    std::printf("logical processors: %d\n", getNumberOfLogicalProcessors());
    std::printf("system: %s\n", KZSystemInfo::osVersionDescription().c_str());
    for (const auto& interface : KZNetworkInfo::networkInterfaces())
        std::printf("network interface: %s\n", interface->name().value_or("").c_str());
    std::printf("active network interfaces: %zu\n", KZNetworkInfo::activeNetworkInterfaces().size());
    return 0;
}
