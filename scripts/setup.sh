#!/usr/bin/env bash
# Installs the Debian packages the suite needs, only those that are missing.
set -euo pipefail
pkgs=(cmake g++ make libgtest-dev libgmock-dev libbenchmark-dev libcminpack-dev libblas-dev
  libreadline-dev librsvg2-bin libpng-dev clang libclang-rt-14-dev
  pybind11-dev python3-pybind11 python3-numpy python3-matplotlib python3-pytest python3-distributed)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi
