# Installs the libraries, the public headers (flat, under include/r7net), a
# pkg-config file and a CMake package.
include(CMakePackageConfigHelpers)

set(R7NET_PUBLIC_HEADERS
  ${PROJECT_SOURCE_DIR}/include/R7NetExport.h
  ${PROJECT_SOURCE_DIR}/include/NetInitializer.h
  ${PROJECT_SOURCE_DIR}/include/ZELChannel.h
  ${PROJECT_SOURCE_DIR}/include/ZELNetClient.h
  ${PROJECT_SOURCE_DIR}/include/ZELNetDispatcher.h
  ${PROJECT_SOURCE_DIR}/include/ZELNetServer.h
  ${PROJECT_SOURCE_DIR}/include/ZELNetStatus.h
  ${PROJECT_SOURCE_DIR}/include/ZELNetThreadInfo.h)
list(TRANSFORM R7PLATFORM_PUBLIC_HEADERS PREPEND ${PROJECT_SOURCE_DIR}/platform/)

install(TARGETS R7Platform R7Net EXPORT R7NetTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${R7NET_PUBLIC_HEADERS} ${R7PLATFORM_PUBLIC_HEADERS}
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/r7net)

install(EXPORT R7NetTargets NAMESPACE R7Net:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/R7Net)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/R7NetConfig.cmake.in
  ${PROJECT_BINARY_DIR}/R7NetConfig.cmake INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/R7Net)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/R7NetConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/R7NetConfig.cmake ${PROJECT_BINARY_DIR}/R7NetConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/R7Net)

configure_file(${PROJECT_SOURCE_DIR}/cmake/r7net.pc.in ${PROJECT_BINARY_DIR}/r7net.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/r7net.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
