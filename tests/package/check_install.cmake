# Installs the build into a scratch prefix, then builds and runs three hosts against the copy
# there: a C++ host and a C99 host found through find_package, and the C99 host again compiled by
# hand with the flags pkg-config gives.
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/prefix
  RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install failed")
endif()
foreach(f include/KZSystemMonitoring/KZSystemMonitoring.h include/KZSystemMonitoring/KZHardwareQueries.h
          lib/pkgconfig/KZSystemMonitoring.pc lib/cmake/KZSystemMonitoring/KZSystemMonitoringConfig.cmake)
  if(NOT EXISTS ${WORK_DIR}/prefix/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
# A sanitized library needs a host built with the same sanitizers.
set(flags "")
if(SANITIZERS)
  set(flags "-fsanitize=${SANITIZERS}")
endif()

# Runs a built host and checks that it printed the processor count: this machine's, or with the
# null backend the documented empty answer, 0.
set(expected "logical processors: [1-9]")
if(BACKEND STREQUAL "none")
  set(expected "logical processors: 0\n")
endif()
function(run_host program)
  execute_process(COMMAND ${program} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "${expected}")
    message(FATAL_ERROR "${program} failed (${rc}):\n${out}${err}")
  endif()
  message(STATUS "${program}:\n${out}")
endfunction()

foreach(host host host_c)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${HOST_SOURCE}/${host} -B ${WORK_DIR}/${host} -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${WORK_DIR}/prefix "-DCMAKE_CXX_FLAGS=${flags}" "-DCMAKE_C_FLAGS=${flags}"
    -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${host}: configure failed\n${out}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/${host} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${host}: build failed\n${out}")
  endif()
endforeach()
run_host(${WORK_DIR}/host/host_app)
run_host(${WORK_DIR}/host_c/host_c)

# pkg-config, reading the installed file where it lies: its paths must lead to this prefix.
set(pc ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${WORK_DIR}/prefix/lib/pkgconfig ${PKG_CONFIG})
execute_process(COMMAND ${pc} --cflags --libs KZSystemMonitoring RESULT_VARIABLE rc OUTPUT_VARIABLE pcflags
  ERROR_VARIABLE err OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${pc} --variable=libdir KZSystemMonitoring OUTPUT_VARIABLE libdir OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0 OR NOT EXISTS ${libdir}/libKZSystemMonitoring.so)
  message(FATAL_ERROR "pkg-config gives no usable library (${rc}): '${pcflags}' libdir '${libdir}' ${err}")
endif()
separate_arguments(pcflags UNIX_COMMAND "${pcflags}")
separate_arguments(flags UNIX_COMMAND "${flags}")
execute_process(COMMAND ${C_COMPILER} -std=c99 -pedantic-errors -Wall -Wextra -Werror ${flags}
    ${HOST_SOURCE}/host_c/main.c ${pcflags} -Wl,-rpath,${libdir} -o ${WORK_DIR}/host_c_pkgconfig
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "C host with pkg-config flags failed to build:\n${out}")
endif()
run_host(${WORK_DIR}/host_c_pkgconfig)
