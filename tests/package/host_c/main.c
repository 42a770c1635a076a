/* A C99 host: the plain queries through the C header alone. */
#include <KZSystemMonitoring/KZHardwareQueries.h>

#include <stdio.h>
#include <stdlib.h>

int main(void) {
    char* model = getHardwareModel();
    char* cpu = getProcessorTypeName();
    printf("model: %s\n", model ? model : "(absent)");
    printf("processor: %s\n", cpu ? cpu : "(absent)");
    /* Both strings are the caller's to free, and free does nothing on a null pointer, so an absent
       name needs no check. */
    free(model);
    free(cpu);
    /* printf does not convert its arguments to what the format names, so the casts fix their types
       whatever integer types the header declares. */
    printf("physical processors: %d\n", (int)getNumberOfPhysicalProcessors());
    printf("logical processors: %d\n", (int)getNumberOfLogicalProcessors());
    printf("max frequency: %u MHz\n", (unsigned)getMaximumFrequencyOfProcessors());
    printf("memory: %llu bytes, pages of %llu\n", (unsigned long long)getPhysicalMemorySize(),
           (unsigned long long)getPhysicalMemoryPageSize());
    printf("64-bit: %d\n", isProcessor64bit());
    return 0;
}
