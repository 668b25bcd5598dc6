#!/usr/bin/env bash
# install_test.sh BUILD_DIR PROJECT_SOURCE_DIR CXX CMAKE [SANITIZER]: installs
# into one prefix, moves the tree elsewhere, and builds hosts against the
# moved tree the way a user would: tests/install/host.cpp through plain
# pkg-config at two language levels, face_host.cpp (every template of the
# r7net face) the same way with strict warnings, every installed header in
# one unit, host.cpp through find_package(R7Net), and the examples as a
# project of their own at both levels. It catches an installed tree that
# hosts cannot use as it is: a .pc file tied to the configure-time prefix,
# flags that force a language level or let the library's headers shadow a
# host's, a header that warns or fails in C++20, a CMake package or
# examples that need the source tree, libraries that do not find each other
# from the moved tree.
set -euo pipefail
build_dir=$1 project_dir=$(cd "$2" && pwd) cxx=$3 cmake=$4 sanitizer=${5:-}
here=$project_dir/tests/install
# shellcheck source=tests/install/run_path_check.sh
. "$here/run_path_check.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$cmake" --install "$build_dir" --prefix "$work/installed" >/dev/null
mv "$work/installed" "$work/moved"
prefix=$work/moved
pc_file=$(find "$prefix" -name r7net.pc)
[ -n "$pc_file" ] || { echo "r7net.pc not installed"; exit 1; }
libdir=$(dirname "$(dirname "$pc_file")")

# The sanitizer of the build, if any, must reach the host as well: its
# runtime has to come first in the program.
case "$sanitizer" in
  address) sanitize_flags="-fsanitize=address,undefined" ;;
  thread) sanitize_flags="-fsanitize=thread" ;;
  *) sanitize_flags="" ;;
esac
warnings="-Wall -Wextra -Wnon-virtual-dtor -Werror"
# What careful hosts of the face turn on.
face_warnings="$warnings -Wpedantic -Wshadow -Wconversion"

echo "== pkg-config, tree moved after install"
export PKG_CONFIG_PATH=$libdir/pkgconfig
cflags=$(pkg-config --cflags r7net) libs=$(pkg-config --libs r7net)
for level in 17:201703L 20:202002L; do
  std=${level%%:*} expected=${level#*:}
  # The host's own folder comes after the library's flags, where it used to
  # lose against a flat library folder.
  # shellcheck disable=SC2086
  "$cxx" -std=c++$std $warnings $sanitize_flags -DHOST_EXPECTS_CPLUSPLUS=$expected \
    "$here/host.cpp" -o "$work/host_c++$std" $cflags -I"$here/host-include" $libs
  LD_LIBRARY_PATH=$libdir "$work/host_c++$std"
  # shellcheck disable=SC2086
  "$cxx" -std=c++$std $face_warnings $sanitize_flags "$here/face_host.cpp" -o "$work/face_host_c++$std" \
    $cflags $libs
  LD_LIBRARY_PATH=$libdir "$work/face_host_c++$std"
done

echo "== a client-only host, --as-needed, no LD_LIBRARY_PATH"
# shellcheck disable=SC2086
check_client_host "$cxx" "$libdir" "$work" $sanitize_flags

echo "== every installed header in one unit"
for header in "$prefix"/include/r7net/*.h; do
  echo "#include <r7net/$(basename "$header")>"
done > "$work/all_headers.cpp"
# shellcheck disable=SC2086
"$cxx" -std=c++20 $warnings -fsyntax-only "$work/all_headers.cpp" $cflags

echo "== the installed tool runs from the moved tree"
env -u LD_LIBRARY_PATH "$prefix/bin/r7net" --help >/dev/null

echo "== find_package"
mkdir -p "$work/project"
cat > "$work/project/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.22)
project(R7NetHost LANGUAGES CXX)
set(CMAKE_CXX_STANDARD 20)
find_package(R7Net REQUIRED)
add_executable(host $here/host.cpp)
target_include_directories(host PRIVATE $here/host-include)
target_compile_definitions(host PRIVATE HOST_EXPECTS_CPLUSPLUS=202002L)
target_link_libraries(host PRIVATE R7Net::R7Net)
CMAKE
# configure SOURCE BUILD [FLAGS [cmake arguments]]
configure() {
  "$cmake" -S "$1" -B "$2" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_CXX_FLAGS="${3:-$warnings} $sanitize_flags" -DCMAKE_EXE_LINKER_FLAGS=-Wl,--as-needed "${@:4}" >/dev/null
  "$cmake" --build "$2" >/dev/null
}
configure "$work/project" "$work/project/build"
env -u LD_LIBRARY_PATH "$work/project/build/host"

echo "== the examples stay short"
for limit in echo_server.cpp:40 echo_client.cpp:40 broadcast_server.cpp:60; do
  lines=$(wc -l < "$project_dir/examples/${limit%%:*}")
  [ "$lines" -lt "${limit#*:}" ] || { echo "examples/${limit%%:*} has $lines lines, not under ${limit#*:}"; exit 1; }
done

echo "== the examples as a project of their own, C++17 and C++20"
for std in 17 20; do
  configure "$project_dir/examples" "$work/examples$std" "-Wall -Wextra -Wpedantic -Werror" \
    -DCMAKE_CXX_STANDARD=$std -DCMAKE_CXX_STANDARD_REQUIRED=ON -DCMAKE_CXX_EXTENSIONS=OFF
  for example in echo_server echo_client broadcast_server; do
    [ -x "$work/examples$std/$example" ]
    check_runs_alone "$work/examples$std/$example"
  done
done
echo "install test passed"
