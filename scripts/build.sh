#!/usr/bin/env bash
# Configures and builds into DIR (default build) with extra CMake arguments.
set -euo pipefail
dir=${1:-build}; shift || true
cmake -S "$(dirname "$0")/.." -B "$dir" "$@" >/dev/null
cmake --build "$dir" -j "$(nproc)"
