#!/usr/bin/env bash
# Set-up, build and all tests: once normally, once with AddressSanitizer + UBSan; then every
# fuzz target for 30 s on a clang sanitizer build.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/setup.sh"
cd "$here"
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
ctest --test-dir build --output-on-failure -j "$(nproc)"
bash scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DKIVO_SANITIZE=ON -DKIVO_BENCHMARKS=OFF
ASAN_OPTIONS=detect_leaks=0 ctest --test-dir build-asan --output-on-failure -j "$(nproc)"
FUZZ_BUILD_JOBS=$(nproc) bash scripts/fuzz.sh 30 "$here/build-fuzz"
