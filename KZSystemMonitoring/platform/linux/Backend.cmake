# The libraries the Linux backend links, and what for. GLOBAL: the Linux-only tests, benchmarks and
# fuzz targets use some of them directly.
pkg_check_modules(LIBNL REQUIRED GLOBAL IMPORTED_TARGET libnl-route-3.0 libnl-genl-3.0 libnl-3.0)  # netlink dumps
pkg_check_modules(BLKID REQUIRED GLOBAL IMPORTED_TARGET blkid)           # volume labels and UUIDs
pkg_check_modules(NETTLE REQUIRED GLOBAL IMPORTED_TARGET nettle)         # SHA-1 of the network signature
pkg_check_modules(PLIST REQUIRED GLOBAL IMPORTED_TARGET libplist-2.0)    # property-list parsing
set(KZ_BACKEND_LIBRARIES PkgConfig::PLIST PkgConfig::LIBNL PkgConfig::BLKID PkgConfig::NETTLE)
# The same for in-tree consumers (the tool above all), with the static archive of each dependency
# that comes with one: a kzsysmon command then maps no shared library for it. libplist ships none.
kz_prefer_static_archives(KZ_BACKEND_INTERNAL_LIBRARIES
  PkgConfig::PLIST "nl-route-3 nl-genl-3 nl-3" PkgConfig::LIBNL blkid PkgConfig::BLKID nettle PkgConfig::NETTLE)
# In-tree code that builds netlink messages with libnl itself links the library's own copy: two
# copies in one program run libnl's exit handlers twice.
add_library(kz_libnl INTERFACE)
if(TARGET kz_static_PkgConfig__LIBNL)
  target_link_libraries(kz_libnl INTERFACE kz_static_PkgConfig__LIBNL)
else()
  target_link_libraries(kz_libnl INTERFACE PkgConfig::LIBNL)
endif()
