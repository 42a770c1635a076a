# The libraries the Linux backend links, and what for. GLOBAL: the Linux-only tests, benchmarks and
# fuzz targets use some of them directly.
pkg_check_modules(LIBNL REQUIRED GLOBAL IMPORTED_TARGET libnl-route-3.0 libnl-genl-3.0 libnl-3.0)  # netlink dumps
pkg_check_modules(BLKID REQUIRED GLOBAL IMPORTED_TARGET blkid)           # volume labels and UUIDs
pkg_check_modules(NETTLE REQUIRED GLOBAL IMPORTED_TARGET nettle)         # SHA-1 of the network signature
pkg_check_modules(PLIST REQUIRED GLOBAL IMPORTED_TARGET libplist-2.0)    # property-list parsing
# libplist is opened on first use (PlistLibrary.cpp), not linked: a program that parses no
# property list maps none of it. Its headers, dlopen, and the soname it is opened by.
add_library(kz_plist_headers INTERFACE IMPORTED GLOBAL)
get_target_property(KZ_PLIST_INCLUDES PkgConfig::PLIST INTERFACE_INCLUDE_DIRECTORIES)
if(KZ_PLIST_INCLUDES)
  set_target_properties(kz_plist_headers PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${KZ_PLIST_INCLUDES}")
endif()
set_target_properties(kz_plist_headers PROPERTIES INTERFACE_LINK_LIBRARIES "${CMAKE_DL_LIBS}")
set(KZ_LIBPLIST_SONAME "")
foreach(library ${PLIST_LINK_LIBRARIES})
  if(library MATCHES "plist" AND CMAKE_OBJDUMP)
    execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${library} OUTPUT_VARIABLE dump ERROR_QUIET)
    if(dump MATCHES "SONAME +([^ \n]+)")
      set(KZ_LIBPLIST_SONAME ${CMAKE_MATCH_1})
    endif()
  endif()
endforeach()
if(NOT KZ_LIBPLIST_SONAME)
  message(FATAL_ERROR "the soname of libplist-2.0 (${PLIST_LINK_LIBRARIES}) could not be read")
endif()
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/PlistLibrary.cpp PROPERTIES
                            COMPILE_DEFINITIONS KZ_LIBPLIST_SONAME="${KZ_LIBPLIST_SONAME}")
set(KZ_BACKEND_LIBRARIES kz_plist_headers PkgConfig::LIBNL PkgConfig::BLKID PkgConfig::NETTLE)
# The same for in-tree consumers (the tool above all), with the static archive of each dependency
# that comes with one: a kzsysmon command then maps no shared library for it.
kz_prefer_static_archives(KZ_BACKEND_INTERNAL_LIBRARIES
  kz_plist_headers "nl-route-3 nl-genl-3 nl-3" PkgConfig::LIBNL blkid PkgConfig::BLKID nettle PkgConfig::NETTLE)
# In-tree code that builds netlink messages with libnl itself links the library's own copy: two
# copies in one program run libnl's exit handlers twice.
add_library(kz_libnl INTERFACE)
if(TARGET kz_static_PkgConfig__LIBNL)
  target_link_libraries(kz_libnl INTERFACE kz_static_PkgConfig__LIBNL)
else()
  target_link_libraries(kz_libnl INTERFACE PkgConfig::LIBNL)
endif()
