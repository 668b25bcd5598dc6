#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those that are missing.
# The fuzzing packages are optional: where the distribution lacks them,
# scripts/fuzz.sh skips with its reason instead of failing.
set -euo pipefail

# dpkg-dev and file: making the Debian packages (cpack -G DEB) and their test.
# tshark and python3: the test of the Wireshark dissector (skipped without them).
# clang-format: the test script's format check (skipped unless it is version 14).
# haproxy: the test of serving behind a load balancer (the test starts its own).
# libssl-dev: TLS (OpenSSL 3); openssl: the tests' certificates and TLS peers.
# libboost-dev: the Asio reference server of the benchmarks (headers only).
# prometheus (with promtool) and systemd (systemd-analyze,
# systemd-socket-activate): the tests of the metrics, of the service and
# socket units and of a restart behind a passed socket. The tests start a
# Prometheus of their own.
# doxygen: the API reference (target r7net_api_docs) and the test that every
# public name of the r7net face is documented.
packages=(cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev dpkg-dev file python3 tshark
  clang-format haproxy libssl-dev openssl libboost-dev prometheus systemd doxygen)
optional=(clang libclang-rt-14-dev)

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
missing_optional=()
for p in "${optional[@]}"; do
  installed "$p" || missing_optional+=("$p")
done
# An optional package this distribution does not carry would otherwise send
# every run to the network; only one the local package lists know is tried,
# unless a needed package is missing and the lists are read anew anyway.
if [ ${#missing[@]} -eq 0 ] && [ ${#missing_optional[@]} -gt 0 ]; then
  known=()
  for p in "${missing_optional[@]}"; do
    apt-cache show "$p" >/dev/null 2>&1 && known+=("$p")
  done
  missing_optional=(${known[@]+"${known[@]}"})
fi
[ ${#missing[@]} -gt 0 ] || [ ${#missing_optional[@]} -gt 0 ] || exit 0

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
"${sudo_cmd[@]}" apt-get update -qq
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  # tshark's wireshark-common asks whether non-root users may capture; the
  # dissector test reads a file and needs no capture rights.
  echo "wireshark-common wireshark-common/install-setuid boolean false" | "${sudo_cmd[@]}" debconf-set-selections
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi
for p in ${missing_optional[@]+"${missing_optional[@]}"}; do
  if apt-cache show "$p" >/dev/null 2>&1; then
    echo "installing (for fuzzing): $p"
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "$p" ||
      echo "could not install $p; fuzzing will be skipped"
  fi
done
