#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those that are missing.
set -euo pipefail

# dpkg-dev and file: making the Debian packages (cpack -G DEB) and their test.
# tshark and python3: the test of the Wireshark dissector (skipped without them).
packages=(cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev dpkg-dev file python3 tshark)
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  # tshark's wireshark-common asks whether non-root users may capture; the
  # dissector test reads a file and needs no capture rights.
  echo "wireshark-common wireshark-common/install-setuid boolean false" | "${sudo_cmd[@]}" debconf-set-selections
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi
