# The public header set: every header of include/ and every platform header
# whose banner says "Public:". The set is staged flat under
# R7NET_STAGED_INCLUDE_DIR/r7net, the layout `cmake --install` gives, so that
# the tool, the examples and the header check see exactly what a host sees:
# <r7net/...> for a host, and quoted includes between the headers themselves,
# which the compiler resolves next to the including header.
#
# A banner is read when CMake configures; a header whose banner changes from
# "Internal:" to "Public:" joins the set at the next configure.
set(R7NET_STAGED_INCLUDE_DIR ${PROJECT_BINARY_DIR}/public-include)
set(R7NET_STAGED_HEADER_DIR ${R7NET_STAGED_INCLUDE_DIR}/r7net)

file(GLOB R7NET_LIBRARY_HEADERS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/include/*.h)
file(GLOB_RECURSE R7NET_PLATFORM_HEADERS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/platform/*.h)

# r7net_header_banner(<header> <out>) sets out to Public, Internal or the
# empty string for a header without a banner.
function(r7net_header_banner header out)
  file(STRINGS ${header} first_line LIMIT_COUNT 1)
  if(first_line MATCHES "^// (Public|Internal):")
    set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

set(R7NET_STAGED_HEADERS "")
foreach(header IN LISTS R7NET_LIBRARY_HEADERS R7NET_PLATFORM_HEADERS)
  r7net_header_banner(${header} banner)
  file(RELATIVE_PATH shown ${PROJECT_SOURCE_DIR} ${header})
  if(banner STREQUAL "")
    message(FATAL_ERROR "${shown}: the first line must say \"// Public: ...\" or \"// Internal: ...\"")
  endif()
  if(banner STREQUAL "Internal")
    if(header IN_LIST R7NET_LIBRARY_HEADERS)
      message(FATAL_ERROR "${shown}: include/ holds public headers only")
    endif()
    continue()
  endif()
  get_filename_component(name ${header} NAME)
  set(staged ${R7NET_STAGED_HEADER_DIR}/${name})
  if(staged IN_LIST R7NET_STAGED_HEADERS)
    message(FATAL_ERROR "${shown}: a second public header named ${name}; the installed set is flat")
  endif()
  configure_file(${header} ${staged} COPYONLY)
  list(APPEND R7NET_STAGED_HEADERS ${staged})
endforeach()

# A header that left the set must not linger where the tool still finds it.
file(GLOB staged_now ${R7NET_STAGED_HEADER_DIR}/*)
foreach(stale IN LISTS staged_now)
  if(NOT stale IN_LIST R7NET_STAGED_HEADERS)
    file(REMOVE ${stale})
  endif()
endforeach()
