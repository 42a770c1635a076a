# The dashboard's files, embedded in kzsysmon_serve as one generated source
# (KZ_DASHBOARD_ASSETS_SOURCE). uPlot comes from the npm registry at the version and integrity
# hash package-lock.json pins, installed by `npm ci` (scripts/install-deps.sh) into
# node_modules/ beside this file; a configure that finds it missing runs the same `npm ci`.
set(KZ_DASHBOARD_DIR ${CMAKE_CURRENT_LIST_DIR})
set(KZ_DASHBOARD_NODE_MODULES ${KZ_DASHBOARD_DIR}/node_modules CACHE PATH
    "node_modules of tools/kzsysmon/serve/dashboard (npm ci of its package-lock.json)")
set(KZ_UPLOT_DIR ${KZ_DASHBOARD_NODE_MODULES}/uplot)
if(NOT EXISTS ${KZ_UPLOT_DIR}/dist/uPlot.iife.min.js)
  find_program(KZ_NPM npm)
  if(KZ_NPM)
    message(STATUS "Dashboard: installing the locked npm packages (npm ci) in ${KZ_DASHBOARD_DIR}")
    execute_process(COMMAND ${KZ_NPM} ci --ignore-scripts --no-audit --no-fund
                    WORKING_DIRECTORY ${KZ_DASHBOARD_DIR} RESULT_VARIABLE npmResult)
  endif()
  if(NOT EXISTS ${KZ_UPLOT_DIR}/dist/uPlot.iife.min.js)
    message(FATAL_ERROR "The dashboard needs uPlot: run scripts/install-deps.sh "
                        "(npm ci in tools/kzsysmon/serve/dashboard), or set KZ_DASHBOARD_NODE_MODULES")
  endif()
endif()

# Served path | file, one a line (the Content-Type follows the file's extension: cmake/KZEmbedFiles.cmake).
# The page's own files, then the chart library and its licence.
set(KZ_DASHBOARD_FILES
    "/|${KZ_DASHBOARD_DIR}/index.html"
    "/assets/dashboard.js|${KZ_DASHBOARD_DIR}/dashboard.js"
    "/assets/dashboard.css|${KZ_DASHBOARD_DIR}/dashboard.css"
    "/assets/uPlot.iife.min.js|${KZ_UPLOT_DIR}/dist/uPlot.iife.min.js"
    "/assets/uPlot.min.css|${KZ_UPLOT_DIR}/dist/uPlot.min.css"
    "/assets/uPlot.LICENSE.txt|${KZ_UPLOT_DIR}/LICENSE")
set(KZ_DASHBOARD_INPUTS "")
set(entries "")
foreach(entry IN LISTS KZ_DASHBOARD_FILES)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 1 file)
  list(APPEND KZ_DASHBOARD_INPUTS ${file})
  string(APPEND entries "${entry}\n")
endforeach()
set(KZ_DASHBOARD_ENTRIES_FILE ${CMAKE_CURRENT_BINARY_DIR}/DashboardAssets.list)
file(CONFIGURE OUTPUT ${KZ_DASHBOARD_ENTRIES_FILE} CONTENT "${entries}")
set(KZ_DASHBOARD_ASSETS_SOURCE ${CMAKE_CURRENT_BINARY_DIR}/DashboardAssets.cpp)
add_custom_command(OUTPUT ${KZ_DASHBOARD_ASSETS_SOURCE}
  COMMAND ${CMAKE_COMMAND} -DOUTPUT=${KZ_DASHBOARD_ASSETS_SOURCE} -DNAMESPACE=kzsysmon::serve::assets
          -DHEADER=serve/DashboardAssets.h -DENTRIES_FILE=${KZ_DASHBOARD_ENTRIES_FILE}
          -P ${PROJECT_SOURCE_DIR}/cmake/KZEmbedFiles.cmake
  DEPENDS ${KZ_DASHBOARD_INPUTS} ${KZ_DASHBOARD_ENTRIES_FILE} ${PROJECT_SOURCE_DIR}/cmake/KZEmbedFiles.cmake
  COMMENT "Embedding the dashboard's files"
  VERBATIM)
