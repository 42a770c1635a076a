/* The eight plain hardware queries, callable from C (C99 or later) and C++. */
#ifndef KZSYSTEMMONITORING_KZHARDWAREQUERIES_H
#define KZSYSTEMMONITORING_KZHARDWAREQUERIES_H

#include <stdint.h>

#include <KZSystemMonitoring/Export.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A text result is a malloc'ed NUL-terminated buffer that the caller releases with free();
 * NULL means absent. The numeric queries cache their first non-zero answer for the life of the
 * process; 0 means the fact is not known (yet). */
KZ_EXPORT char* getHardwareModel(void);
KZ_EXPORT char* getProcessorTypeName(void);
KZ_EXPORT int32_t getNumberOfPhysicalProcessors(void);
KZ_EXPORT int32_t getNumberOfLogicalProcessors(void);
/* Highest processor frequency in MHz (the hertz value divided by 1,000,000, remainder dropped). */
KZ_EXPORT uint32_t getMaximumFrequencyOfProcessors(void);
KZ_EXPORT uint64_t getPhysicalMemorySize(void);
KZ_EXPORT uint64_t getPhysicalMemoryPageSize(void);
/* 1 when the processor can run 64-bit code, else 0. */
KZ_EXPORT int isProcessor64bit(void);

#ifdef __cplusplus
}
#endif

#endif
