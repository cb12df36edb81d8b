# CLI11 and nlohmann-json for a Windows cross build: both are header-only, and Debian packages them
# for the build machine only. Their header folders alone are copied into the build tree, so that no
# other header of /usr/include comes before the MinGW ones. Makes CLI11::CLI11 and
# nlohmann_json::nlohmann_json.
if(TARGET CLI11::CLI11)
  return()
endif()
set(LOGDB_HOST_INCLUDE_DIR /usr/include CACHE PATH "Where the build machine's CLI11 and nlohmann-json headers are")
set(host_headers ${CMAKE_BINARY_DIR}/host-headers)
foreach(folder CLI nlohmann)
  if(NOT EXISTS ${LOGDB_HOST_INCLUDE_DIR}/${folder})
    message(FATAL_ERROR "${LOGDB_HOST_INCLUDE_DIR}/${folder} is missing: install libcli11-dev and nlohmann-json3-dev")
  endif()
  file(COPY ${LOGDB_HOST_INCLUDE_DIR}/${folder} DESTINATION ${host_headers})
endforeach()
add_library(logdb_host_cli11 INTERFACE)
target_include_directories(logdb_host_cli11 SYSTEM INTERFACE ${host_headers})
add_library(CLI11::CLI11 ALIAS logdb_host_cli11)
add_library(logdb_host_json INTERFACE)
target_include_directories(logdb_host_json SYSTEM INTERFACE ${host_headers})
add_library(nlohmann_json::nlohmann_json ALIAS logdb_host_json)
