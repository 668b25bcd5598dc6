# Debian packages from the install components (cpack -G DEB in the build
# tree): the shared libraries, the development files and the tool, each with
# the dependencies dpkg-shlibdeps finds plus the exact runtime version.
set(CPACK_PACKAGE_NAME r7net)
set(CPACK_PACKAGE_VENDOR "R7Net")
# A packager names themselves with -DCPACK_PACKAGE_CONTACT="Name <address>".
if(NOT CPACK_PACKAGE_CONTACT)
  set(CPACK_PACKAGE_CONTACT "R7Net maintainers <maintainers@r7net.invalid>")
endif()
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# SPDX-License-Identifier: MIT; each package's copyright file carries the text.
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Debug information stays in the build tree, as in any Debian package.
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL runtime development tools)

set(CPACK_DEB_COMPONENT_INSTALL ON)
# Each package's description below opens with its own summary line. CPack
# puts the project summary in front of it unless the summary is CPack's
# default text, so it is given exactly that.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Lets dpkg-shlibdeps find the libraries the tool uses in this build; the
# tool's dependency on their package is explicit below.
get_target_property(R7NET_LIBRARY_DIR R7Net BINARY_DIR)
get_target_property(R7PLATFORM_LIBRARY_DIR R7Platform BINARY_DIR)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${R7NET_LIBRARY_DIR} ${R7PLATFORM_LIBRARY_DIR})
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY "=")

set(R7NET_RUNTIME_PACKAGE libr7net${PROJECT_VERSION_MAJOR})
set(R7NET_RUNTIME_DEPENDENCY "${R7NET_RUNTIME_PACKAGE} (= ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${R7NET_RUNTIME_PACKAGE})
# Named as well as found by dpkg-shlibdeps: the TLS build needs OpenSSL 3.
if(R7NET_TLS)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "libssl3")
endif()
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
  "network transport library: client, server, framing, dispatch
libR7Net connects over TCP, UDP, IPX/SPX or NetBIOS, serves connections on a
pool of network threads that hand every input to the host's dispatcher, and
speaks length-prefixed frames and binary-collection messages. libR7Platform
is its platform layer: Windows Sockets 1.1 on POSIX sockets, logging, locks,
data types, registry and threads.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libr7net-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS ${R7NET_RUNTIME_DEPENDENCY})
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
  "network transport library: development files
The public headers (include <r7net/...>), the unversioned library links, the
pkg-config file r7net.pc and the CMake package R7Net for building hosts of
libR7Net, with the guides, the changelog and the example hosts in
/usr/share/doc/libr7net-dev.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME r7net-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION net)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS ${R7NET_RUNTIME_DEPENDENCY})
set(CPACK_DEBIAN_TOOLS_DESCRIPTION
  "network transport library: the r7net command-line tool
r7net serves, sends, benchmarks and demonstrates the library's protocols:
an echo host, a client for frames and collections, a load generator with
latency figures, and an in-process demo of all four protocols.")

# What Debian asks of every package besides its files: a copyright file and
# a changelog in /usr/share/doc/<package>, and for the shared libraries an
# ldconfig trigger. Only the packages take the two documents (a plain install
# has no Debian changelog to give), hence EXCLUDE_FROM_ALL: CPack installs
# each component by name, which still runs them.
# The packages of CPACK_COMPONENTS_ALL, in its order.
set(R7NET_DEBIAN_PACKAGES ${CPACK_DEBIAN_RUNTIME_PACKAGE_NAME} ${CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME}
    ${CPACK_DEBIAN_TOOLS_PACKAGE_NAME})
set(R7NET_DEBIAN_VERSION ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})
set(R7NET_DEBIAN_DIR ${PROJECT_BINARY_DIR}/debian)
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in ${R7NET_DEBIAN_DIR}/changelog.Debian @ONLY)
add_custom_command(OUTPUT ${R7NET_DEBIAN_DIR}/changelog.Debian.gz
  COMMAND ${R7NET_GZIP} -9nkf ${R7NET_DEBIAN_DIR}/changelog.Debian
  DEPENDS ${R7NET_DEBIAN_DIR}/changelog.Debian VERBATIM)
add_custom_target(r7net_debian_changelog ALL DEPENDS ${R7NET_DEBIAN_DIR}/changelog.Debian.gz)
foreach(component package IN ZIP_LISTS CPACK_COMPONENTS_ALL R7NET_DEBIAN_PACKAGES)
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright ${R7NET_DEBIAN_DIR}/changelog.Debian.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()

# The development package carries what a host programmer reads: the
# README, the CHANGELOG, the guides (docs/, where the README's links find
# them) and the examples with their CMake project.
set(R7NET_DEVELOPMENT_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME})
file(GLOB R7NET_GUIDES ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/CHANGELOG.md
        DESTINATION ${R7NET_DEVELOPMENT_DOC_DIR} COMPONENT development EXCLUDE_FROM_ALL)
install(FILES ${R7NET_GUIDES} DESTINATION ${R7NET_DEVELOPMENT_DOC_DIR}/docs COMPONENT development
        EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/examples/CMakeLists.txt ${PROJECT_SOURCE_DIR}/examples/echo_server.cpp
              ${PROJECT_SOURCE_DIR}/examples/echo_client.cpp ${PROJECT_SOURCE_DIR}/examples/broadcast_server.cpp
        DESTINATION ${R7NET_DEVELOPMENT_DOC_DIR}/examples COMPONENT development EXCLUDE_FROM_ALL)

set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# ldconfig runs once per dpkg run through its trigger. CPack (3.25) would
# also write a postinst and a postrm calling it for libraries under
# /usr/lib, unless the control files it is given include ones of those
# names; it skips a given file that does not exist, so naming two that never
# do leaves the package with no maintainer scripts at all (CPack warns
# "Adding file to tar" for each).
set(R7NET_NO_MAINTAINER_SCRIPTS ${R7NET_DEBIAN_DIR}/no-maintainer-scripts)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/triggers
    ${R7NET_NO_MAINTAINER_SCRIPTS}/postinst ${R7NET_NO_MAINTAINER_SCRIPTS}/postrm)

include(CPack)
