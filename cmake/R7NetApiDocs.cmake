# The API reference, made by Doxygen from the public header set as a host
# sees it: the target r7net_api_docs (part of the default build with
# -DR7NET_API_DOCS=ON), in the development package when it was built. The tests check that every public name of the r7net face is
# documented. Without Doxygen (the package doxygen) there is neither.
find_package(Doxygen QUIET)
option(R7NET_API_DOCS "Build the API reference with the default target (needs Doxygen)" OFF)
if(NOT DOXYGEN_FOUND)
  if(R7NET_API_DOCS)
    message(FATAL_ERROR "R7NET_API_DOCS needs Doxygen (the package doxygen)")
  endif()
  return()
endif()

# r7net_doxyfile(<file> <output> <input> <patterns> <check>)
function(r7net_doxyfile file output input patterns check)
  set(R7NET_DOXYGEN_OUTPUT ${output})
  set(R7NET_DOXYGEN_INPUT ${input})
  set(R7NET_DOXYGEN_PATTERNS ${patterns})
  if(check)
    set(R7NET_DOXYGEN_CHECK YES)
    set(R7NET_DOXYGEN_EXTRACT_ALL NO)
    set(R7NET_DOXYGEN_WARN_AS_ERROR FAIL_ON_WARNINGS)
    # The statuses' enumerators come from one list and carry its documentation.
    set(R7NET_DOXYGEN_PREDEFINED "\"R7NET_STATUS_LIST(X)=\"")
  else()
    set(R7NET_DOXYGEN_CHECK NO)
    set(R7NET_DOXYGEN_EXTRACT_ALL YES)
    set(R7NET_DOXYGEN_WARN_AS_ERROR NO)
    set(R7NET_DOXYGEN_PREDEFINED "")
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/docs/Doxyfile.in ${file} @ONLY)
endfunction()

set(R7NET_API_DOCS_DIR ${PROJECT_BINARY_DIR}/api-docs)
r7net_doxyfile(${PROJECT_BINARY_DIR}/Doxyfile ${R7NET_API_DOCS_DIR} ${R7NET_STAGED_HEADER_DIR} "*.h" OFF)
if(R7NET_API_DOCS)
  set(r7net_docs_all ALL)
endif()
add_custom_target(r7net_api_docs ${r7net_docs_all}
  COMMAND Doxygen::doxygen ${PROJECT_BINARY_DIR}/Doxyfile
  WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
  COMMENT "API reference in ${R7NET_API_DOCS_DIR}/html" VERBATIM)
# With the development package's other documents, which only the packages
# take (cmake/R7NetPackages.cmake).
install(DIRECTORY ${R7NET_API_DOCS_DIR}/html/
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/libr7net-dev/api COMPONENT development OPTIONAL EXCLUDE_FROM_ALL)

if(R7NET_BUILD_TESTS)
  # The face only, every name documented: a warning fails the test.
  r7net_doxyfile(${PROJECT_BINARY_DIR}/Doxyfile.face-check ${PROJECT_BINARY_DIR}/api-docs-check
    ${R7NET_STAGED_HEADER_DIR} "R7Net*.h" ON)
  add_test(NAME docs.api_reference_documents_every_name_of_the_face
    COMMAND Doxygen::doxygen ${PROJECT_BINARY_DIR}/Doxyfile.face-check
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR})
  set_tests_properties(docs.api_reference_documents_every_name_of_the_face PROPERTIES LABELS "docs")
endif()
