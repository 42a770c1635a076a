#pragma once

// Symbols are hidden by default; KZ_EXPORT marks the public API of the shared library.
#if defined(KZ_BUILDING_LIBRARY)
#define KZ_EXPORT __attribute__((visibility("default")))
#else
#define KZ_EXPORT
#endif
