# The date the Debian changelog and the manual page carry: the source's, not
# the build's, so that two builds of one commit give the same files.
# SOURCE_DATE_EPOCH when the builder sets it, else the time of the
# checked-out commit, else (a tree without its history) today.
# R7NET_CHANGELOG_DATE is in the changelog's form, R7NET_SOURCE_DATE is
# YYYY-MM-DD. Both files are installed compressed with R7NET_GZIP -9n, which
# leaves out the name and time stamp that would differ between builds.
find_program(R7NET_GZIP gzip REQUIRED)
unset(R7NET_SOURCE_DATE_FROM_GIT)
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE R7NET_COMMIT_TIME OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE R7NET_GIT_RESULT)
    if(R7NET_GIT_RESULT EQUAL 0 AND R7NET_COMMIT_TIME MATCHES "^[0-9]+$")
      # string(TIMESTAMP) formats SOURCE_DATE_EPOCH when it is set.
      set(ENV{SOURCE_DATE_EPOCH} ${R7NET_COMMIT_TIME})
      set(R7NET_SOURCE_DATE_FROM_GIT ON)
    endif()
  endif()
endif()
string(TIMESTAMP R7NET_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
string(TIMESTAMP R7NET_SOURCE_DATE "%Y-%m-%d" UTC)
if(R7NET_SOURCE_DATE_FROM_GIT)
  unset(ENV{SOURCE_DATE_EPOCH})
endif()
