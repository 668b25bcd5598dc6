#!/usr/bin/env bash
# install_test.sh BUILD_DIR SOURCE_DIR CXX CMAKE [SANITIZER]: install, then
# build and run tests/install/host.cpp with pkg-config and with
# find_package(R7Net).
set -euo pipefail
build_dir=$1 source_dir=$2 cxx=$3 cmake=$4 sanitizer=${5:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

"$cmake" --install "$build_dir" --prefix "$prefix" >/dev/null
pc_file=$(find "$prefix" -name r7net.pc | head -n 1)
[ -n "$pc_file" ] || { echo "r7net.pc not installed"; exit 1; }
# A plain path: pkg-config guesses the prefix from it.
libdir=$(cd "$(dirname "$pc_file")/.." && pwd)

# The sanitizer of the build, if any, must reach the host as well: its
# runtime has to come first in the program.
case "$sanitizer" in
  address) extra_flags="-fsanitize=address,undefined" ;;
  thread) extra_flags="-fsanitize=thread" ;;
  *) extra_flags="" ;;
esac

echo "== pkg-config"
export PKG_CONFIG_PATH=$libdir/pkgconfig
# The .pc file names the configured prefix; --define-prefix relocates it to
# where it was installed.
# shellcheck disable=SC2046
"$cxx" $extra_flags "$source_dir/host.cpp" -o "$work/host_pc" $(pkg-config --define-prefix --cflags --libs r7net)
"$work/host_pc"

echo "== find_package"
mkdir -p "$work/project"
cat > "$work/project/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.22)
project(R7NetHost LANGUAGES CXX)
set(CMAKE_CXX_STANDARD 17)
find_package(R7Net REQUIRED)
add_executable(host $source_dir/host.cpp)
target_compile_options(host PRIVATE $extra_flags)
target_link_options(host PRIVATE $extra_flags)
target_link_libraries(host PRIVATE R7Net::R7Net)
CMAKE
"$cmake" -S "$work/project" -B "$work/project/build" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
"$cmake" --build "$work/project/build" >/dev/null
"$work/project/build/host"
echo "install test passed"
