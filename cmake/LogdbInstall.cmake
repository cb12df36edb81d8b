# Installs the libraries, the host headers, a CMake package (logdb::logdb) and a pkg-config file.
include(CMakePackageConfigHelpers)

set(LOGDB_PUBLIC_HEADERS
  include/LogDB.h include/LogDBExport.h include/ClientLogInfo.h include/ILogDBHandler.h
  include/CLogHandlerInstance.h include/IClientLogSearchComponent.h include/CClientLogSearchImp.h
  include/IDevLogSearchComponent.h include/CDevLogSearchInstance.h include/logdb_c.h
  support/VornExport.h support/VRefObj.h support/VRefPtr.h support/VMessage.h support/VMessageQueue.h
  support/VMessageQueueTpl.h support/VTimerHandler.h support/VCharsetConv.h support/VPrintLog.h support/VStr.h)
install(FILES ${LOGDB_PUBLIC_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/logdb)

install(TARGETS vorn logdb EXPORT logdbTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(EXPORT logdbTargets NAMESPACE logdb:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/logdb)

# MinGW: the compiler's runtime that vorn.dll and logdb.dll load (and logdb.exe), installed beside
# them, and named in the package (LOGDB_PACKAGE_RUNTIME: target, DLL and import library of each) so
# that a host's $<TARGET_RUNTIME_DLLS> brings them along.
set(LOGDB_PACKAGE_RUNTIME "")
if(MINGW)
  foreach(runtime "stdcxx;libstdc++-6.dll;libstdc++.dll.a" "gcc_s;libgcc_s_seh-1.dll;libgcc_s.a"
                  "winpthread;libwinpthread-1.dll;libwinpthread.dll.a")
    list(GET runtime 1 dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                    OUTPUT_VARIABLE dll_path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${dll_path}" OR NOT EXISTS "${dll_path}")
      message(FATAL_ERROR "${CMAKE_CXX_COMPILER} does not know its runtime DLL ${dll}")
    endif()
    install(FILES ${dll_path} DESTINATION ${CMAKE_INSTALL_BINDIR})
    string(REPLACE ";" ":" entry "${runtime}")
    list(APPEND LOGDB_PACKAGE_RUNTIME "${entry}")
  endforeach()
endif()

configure_package_config_file(cmake/logdbConfig.cmake.in ${CMAKE_CURRENT_BINARY_DIR}/logdbConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/logdb)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/logdbConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/logdbConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/logdbConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/logdb)

# Relocatable: the prefix is found from where the .pc file lies.
file(RELATIVE_PATH LOGDB_PC_TO_PREFIX "/p/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/p")
configure_file(cmake/logdb.pc.in ${CMAKE_CURRENT_BINARY_DIR}/logdb.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/logdb.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
