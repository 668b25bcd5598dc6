#!/usr/bin/env bash
# deb_test.sh BUILD_DIR PROJECT_SOURCE_DIR CXX CMAKE CPACK: makes the Debian
# packages of the build tree, checks their metadata and what each holds,
# unpacks them into a temporary root and builds and runs a host against it.
# It catches packages a Debian user cannot rely on: a file in the wrong
# package or in none, missing or wrong metadata, a SONAME without its link,
# development files that do not build a host.
set -euo pipefail
build_dir=$1 project_dir=$(cd "$2" && pwd) cxx=$3 cmake=$4 cpack=$5
for tool in dpkg-deb dpkg-shlibdeps file readelf; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed (scripts/deps.sh installs it)"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "deb test: $*"; exit 1; }

"$cpack" -G DEB --config "$build_dir/CPackConfig.cmake" -B "$work/debs" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack failed"; }
version=$(sed -n 's/^Version: //p' "$build_dir/r7net.pc")

# package   section    depends on (extended regular expressions, one per field)
packages="
libr7net0    libs     libc6|libstdc\+\+6
libr7net-dev libdevel libr7net0 \(= $version-[0-9]+\)
r7net-tools  net      libr7net0 \(= $version-[0-9]+\)|libc6
"
while read -r package section depends; do
  [ -n "$package" ] || continue
  deb=$(find "$work/debs" -maxdepth 1 -name "${package}_${version}-*.deb")
  [ -n "$deb" ] || fail "no package $package: $(ls "$work/debs")"
  for field in Package Version Architecture Maintainer Description; do
    [ -n "$(dpkg-deb --field "$deb" "$field")" ] || fail "$package has no $field"
  done
  [ "$(dpkg-deb --field "$deb" Section)" = "$section" ] || fail "$package is not in section $section"
  IFS='|' read -r -a wanted <<<"$depends"
  for dependency in "${wanted[@]}"; do
    dpkg-deb --field "$deb" Depends | grep -Eq "$dependency" ||
      fail "$package does not depend on $dependency: $(dpkg-deb --field "$deb" Depends)"
  done
  # The summary line is the package's own, the long description follows it.
  [ "$(dpkg-deb --field "$deb" Description | wc -l)" -gt 1 ] || fail "$package has no long description"
  dpkg-deb --contents "$deb" | awk '{print $6}' | sed 's|^\./||' > "$work/$package.files"
  dpkg-deb -x "$deb" "$work/root"
done <<<"$packages"

# holds <package> <regular expression>: some file of the package matches.
holds() { grep -Eq "$2" "$work/$1.files" || fail "$1 lacks $2"; }
lacks() { ! grep -Eq "$2" "$work/$1.files" || fail "$1 holds $2"; }
for library in R7Net R7Platform; do
  holds libr7net0 "^usr/lib/(.*/)?lib$library\.so\.[0-9]+$"
  holds libr7net0 "^usr/lib/(.*/)?lib$library\.so\.$version$"
  holds libr7net-dev "^usr/lib/(.*/)?lib$library\.so$"
  lacks libr7net-dev "lib$library\.so\.$version$"
done
lacks libr7net0 "\.so$|^usr/include/"
holds libr7net-dev "^usr/include/r7net/ZELNetServer\.h$"
holds libr7net-dev "/pkgconfig/r7net\.pc$"
holds libr7net-dev "/cmake/R7Net/R7NetConfig\.cmake$"
holds r7net-tools "^usr/bin/r7net$"

# Nothing the install gives is left out of the packages (the packages
# install under /usr).
"$cmake" --install "$build_dir" --prefix "$work/installed" >/dev/null
diff <(cd "$work/installed" && find . ! -type d | sed 's|^\./|usr/|' | sort) \
  <(grep -hv '/$' "$work"/*.files | sort) || fail "the packages and the install differ"

# The headers are the set the build stages for its own tool and examples.
diff <(ls "$build_dir/public-include/r7net") <(ls "$work/root/usr/include/r7net") ||
  fail "the packaged headers differ from the staged set"

libdir=$(dirname "$(dirname "$(find "$work/root" -name r7net.pc)")")
for library in R7Net R7Platform; do
  soname=$(readelf -d "$libdir/lib$library.so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
  [ -e "$libdir/$soname" ] || fail "lib$library's SONAME '$soname' is not a file of the runtime package"
done

# shellcheck disable=SC2046
"$cxx" -Wall -Wextra -Wnon-virtual-dtor -Werror "$project_dir/tests/install/host.cpp" -o "$work/host" \
  $(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --cflags --libs r7net) -I"$project_dir/tests/install/host-include"
LD_LIBRARY_PATH=$libdir "$work/host"
"$work/root/usr/bin/r7net" --help >/dev/null
echo "deb test passed"
