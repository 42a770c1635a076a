#ifndef KZSYSTEMMONITORING_EXPORT_H
#define KZSYSTEMMONITORING_EXPORT_H

/* Symbols are hidden by default; KZ_EXPORT marks the public API of the shared library. The
 * linker's version script (cmake/KZExports.cmake) then keeps only the listed API in the dynamic
 * symbol table. Plain C so that the C query header can use it. */
#if defined(KZ_BUILDING_LIBRARY)
#define KZ_EXPORT __attribute__((visibility("default")))
#else
#define KZ_EXPORT
#endif

#endif
