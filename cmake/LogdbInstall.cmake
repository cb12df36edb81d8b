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
