#!/usr/bin/env bash
# Set-up, build and all tests: once normally, once with AddressSanitizer + UBSan; the threaded
# tests with ThreadSanitizer; then every fuzz target for 30 s on a clang sanitizer build.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/setup.sh"
cd "$here"
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
ctest --test-dir build --output-on-failure -j "$(nproc)"
bash scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DKIVO_SANITIZE=ON -DKIVO_BENCHMARKS=OFF
ASAN_OPTIONS=detect_leaks=0 ctest --test-dir build-asan --output-on-failure -j "$(nproc)"
# ThreadSanitizer on the threaded calculation: the kernel and fit tests that run on threads.
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIVO_TSAN=ON -DKIVO_BENCHMARKS=OFF >/dev/null
cmake --build build-tsan -j "$(nproc)" --target kernel-test fit-test
(cd build-tsan/kernel && ./kernel-test --gtest_filter='Pool.*:Engine.*')
(cd build-tsan/fit && ./fit-test --gtest_filter='LfunThreads*')
FUZZ_BUILD_JOBS=$(nproc) bash scripts/fuzz.sh 30 "$here/build-fuzz"
