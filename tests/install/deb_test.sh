#!/usr/bin/env bash
# deb_test.sh BUILD_DIR PROJECT_SOURCE_DIR CXX CMAKE CPACK: makes the Debian
# packages of the build tree, checks their metadata and what each holds,
# unpacks them into a temporary root and builds and runs a host against it.
# It catches packages a Debian user cannot rely on: a file in the wrong
# package or in none, missing or wrong metadata, a SONAME without its link,
# development files that do not build a host, a package Debian's checks
# (lintian, when installed) call broken, libraries that do not find each
# other where the packages put them.
set -euo pipefail
build_dir=$1 project_dir=$(cd "$2" && pwd) cxx=$3 cmake=$4 cpack=$5
# shellcheck source=tests/install/run_path_check.sh
. "$project_dir/tests/install/run_path_check.sh"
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
# What a host programmer reads comes with the development files.
for doc in README.md CHANGELOG.md docs/getting-started.md docs/host-guide.md docs/tls.md examples/echo_server.cpp \
  examples/echo_client.cpp examples/broadcast_server.cpp examples/CMakeLists.txt; do
  holds libr7net-dev "^usr/share/doc/libr7net-dev/${doc//./\\.}$"
done
holds r7net-tools "^usr/bin/r7net$"
holds r7net-tools "^usr/share/man/man1/r7net\.1\.gz$"
holds r7net-tools "^usr/lib/systemd/system/r7net\.service$"
holds r7net-tools "^usr/lib/systemd/system/r7net\.socket$"
holds r7net-tools "^usr/share/r7net/r7net\.env$"

# Debian's layout: the libraries and r7net.pc in the multiarch folder.
if command -v dpkg-architecture >/dev/null; then
  multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
  holds libr7net0 "^usr/lib/$multiarch/libR7Net\.so\.[0-9]+$"
  holds libr7net-dev "^usr/lib/$multiarch/pkgconfig/r7net\.pc$"
fi

# Every package has its own copyright file and changelog, the changelog of
# this version, compressed as gzip -9n does (no name, no time stamp), so that
# two builds give the same bytes.
while read -r package _; do
  [ -n "$package" ] || continue
  doc=$work/root/usr/share/doc/$package
  if [ ! -f "$doc/copyright" ] || [ -L "$doc/copyright" ]; then fail "$package has no copyright file of its own"; fi
  head -n 1 "$doc/copyright" | grep -q '^Format: .*copyright-format/1\.0/' ||
    fail "$package's copyright file is not in the machine-readable format"
  grep -qx 'License: Expat' "$doc/copyright" || fail "$package's copyright file does not grant the MIT licence"
  diff <(sed -n '/^Permission is hereby granted/,$p' "$project_dir/LICENSE") \
    <(sed -n '/^ Permission is hereby granted/,/^[^ ]/p' "$doc/copyright" | sed 's/^ //; s/^\.$//') >/dev/null ||
    fail "$package's copyright file does not carry the text of LICENSE"
  [ -f "$doc/changelog.Debian.gz" ] || fail "$package has no changelog.Debian.gz"
  gzip -dc "$doc/changelog.Debian.gz" | head -n 1 | grep -Eq "^r7net \($version-[0-9]+\) " ||
    fail "$package's changelog does not open with version $version"
  cmp -s "$doc/changelog.Debian.gz" <(gzip -dc "$doc/changelog.Debian.gz" | gzip -9n) ||
    fail "$package's changelog is not compressed with gzip -9n"
done <<<"$packages"
gzip -dc "$work/root/usr/share/man/man1/r7net.1.gz" | grep -Eq "^\.TH R7NET 1 .*\"r7net $version\"" ||
  fail "the manual page does not name version $version"

# ldconfig runs through the runtime package's trigger; no package has a
# maintainer script (the one that ran ldconfig was all there would be).
mkdir "$work/control"
for deb in "$work"/debs/*.deb; do
  package=$(dpkg-deb --field "$deb" Package)
  dpkg-deb --control "$deb" "$work/control/$package"
  for script in preinst postinst prerm postrm; do
    [ ! -e "$work/control/$package/$script" ] || fail "$package has a $script script"
  done
done
grep -qx 'activate-noawait ldconfig' "$work/control/libr7net0/triggers" 2>/dev/null ||
  fail "libr7net0 has no ldconfig trigger"

if command -v lintian >/dev/null; then
  # Errors fail the test; warnings and notes are shown for the record.
  lintian_status=0
  lintian --tag-display-limit 0 "$work"/debs/*.deb >"$work/lintian.log" 2>"$work/lintian.err" || lintian_status=$?
  cat "$work/lintian.log"
  [ "$lintian_status" -le 1 ] || { cat "$work/lintian.err"; fail "lintian did not run (status $lintian_status)"; }
  ! grep -q '^E: ' "$work/lintian.log" || fail "lintian reports errors"
else
  echo "lintian is not installed: the packages' Debian checks are skipped"
fi

# The packages hold what the install gives (the packages install under
# /usr), and besides only their Debian copyright files and changelogs and the
# development package's documents.
"$cmake" --install "$build_dir" --prefix "$work/installed" >/dev/null
diff <(cd "$work/installed" && find . ! -type d | sed 's|^\./|usr/|' | sort) \
  <(grep -hv '/$' "$work"/*.files | grep -Ev '^usr/share/doc/([^/]+/(copyright|changelog\.Debian\.gz)|libr7net-dev/.*)$' | sort) ||
  fail "the packages and the install differ"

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
check_client_host "$cxx" "$libdir" "$work"
env -u LD_LIBRARY_PATH "$work/root/usr/bin/r7net" --help >/dev/null
"$cmake" -S "$project_dir/examples" -B "$work/examples" -DCMAKE_PREFIX_PATH="$work/root/usr" \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_EXE_LINKER_FLAGS=-Wl,--as-needed >/dev/null
"$cmake" --build "$work/examples" >/dev/null
check_runs_alone "$work/examples/echo_server" "$work/examples/echo_client" "$work/examples/broadcast_server"
echo "deb test passed"
