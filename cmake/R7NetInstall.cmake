# Installs the libraries (component runtime), the public headers under
# include/r7net, a pkg-config file, a CMake package and the unversioned
# library links (component development). Both the pkg-config file and the
# CMake package find the tree relative to themselves, so an installed tree
# can be moved or unpacked anywhere.
include(CMakePackageConfigHelpers)

# libR7Net finds libR7Platform in its own folder. A host linked with
# --as-needed that calls only the library's functions does not list
# libR7Platform itself, so the host's run path is no help there.
set_target_properties(R7Platform R7Net PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS R7Platform R7Net EXPORT R7NetTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
install(FILES ${R7NET_STAGED_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/r7net COMPONENT development)

set(R7NET_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/R7Net)
install(EXPORT R7NetTargets NAMESPACE R7Net:: DESTINATION ${R7NET_CMAKE_PACKAGE_DIR} COMPONENT development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/R7NetConfig.cmake.in
  ${PROJECT_BINARY_DIR}/R7NetConfig.cmake INSTALL_DESTINATION ${R7NET_CMAKE_PACKAGE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/R7NetConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/R7NetConfig.cmake ${PROJECT_BINARY_DIR}/R7NetConfigVersion.cmake
  DESTINATION ${R7NET_CMAKE_PACKAGE_DIR} COMPONENT development)

set(R7NET_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
foreach(dir CMAKE_INSTALL_LIBDIR CMAKE_INSTALL_INCLUDEDIR)
  if(IS_ABSOLUTE ${${dir}})
    message(FATAL_ERROR "${dir} must be relative to the prefix for a relocatable r7net.pc")
  endif()
endforeach()
# From <prefix>/<libdir>/pkgconfig back up to <prefix>: "../.." for lib,
# "../../.." for a multiarch lib/<triplet>.
file(RELATIVE_PATH R7NET_PC_PREFIX_FROM_PCFILEDIR /prefix/${R7NET_PKGCONFIG_DIR} /prefix)
string(REGEX REPLACE "/$" "" R7NET_PC_PREFIX_FROM_PCFILEDIR ${R7NET_PC_PREFIX_FROM_PCFILEDIR})
configure_file(${PROJECT_SOURCE_DIR}/cmake/r7net.pc.in ${PROJECT_BINARY_DIR}/r7net.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/r7net.pc DESTINATION ${R7NET_PKGCONFIG_DIR} COMPONENT development)
