#!/usr/bin/env bash
# Sourced by the install and package tests. check_client_host CXX LIBDIR
# WORK [FLAGS...]: builds tests/install/client_host.cpp against the tree of
# LIBDIR the way getting-started shows it, with the host's run path and
# --as-needed as Debian's linker does, and runs it without LD_LIBRARY_PATH.
# check_runs_alone PROGRAM...: the loader finds every library each one needs.
check_client_host() {
  local cxx=$1 libdir=$2 work=$3
  shift 3
  local cflags libs
  cflags=$(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --cflags r7net)
  libs=$(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --libs r7net)
  # shellcheck disable=SC2086
  "$cxx" "$@" -Wall -Wextra -Werror "$project_dir/tests/install/client_host.cpp" -o "$work/client_host" \
    $cflags -Wl,--as-needed $libs -Wl,-rpath,"$libdir"
  # Otherwise the host would find libR7Platform through its own run path,
  # and the case would prove nothing.
  if readelf -d "$work/client_host" | grep -q 'NEEDED.*libR7Platform'; then
    echo "the client host lists libR7Platform: it is not the case of a client-only host"
    return 1
  fi
  env -u LD_LIBRARY_PATH "$work/client_host"
}

check_runs_alone() {
  local program missing
  for program in "$@"; do
    missing=$(env -u LD_LIBRARY_PATH LD_TRACE_LOADED_OBJECTS=1 "$program" | grep 'not found' || true)
    if [ -n "$missing" ]; then
      echo "$program does not start without LD_LIBRARY_PATH: $missing"
      return 1
    fi
  done
}
