# The libraries the Linux backend links, and what for. GLOBAL: the Linux-only tests, benchmarks and
# fuzz targets use some of them directly.
pkg_check_modules(LIBNL REQUIRED GLOBAL IMPORTED_TARGET libnl-route-3.0 libnl-genl-3.0 libnl-3.0)  # netlink dumps
pkg_check_modules(BLKID REQUIRED GLOBAL IMPORTED_TARGET blkid)           # volume labels and UUIDs
pkg_check_modules(NETTLE REQUIRED GLOBAL IMPORTED_TARGET nettle)         # SHA-1 of the network signature
pkg_check_modules(PLIST REQUIRED GLOBAL IMPORTED_TARGET libplist-2.0)    # property-list parsing
set(KZ_BACKEND_LIBRARIES PkgConfig::PLIST PkgConfig::LIBNL PkgConfig::BLKID PkgConfig::NETTLE)
