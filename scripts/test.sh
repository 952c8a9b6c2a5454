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
# ThreadSanitizer on the threaded calculation: the kernel's thread tests, and every fit test
# on four threads (a report fails its test).
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIVO_TSAN=ON -DKIVO_BENCHMARKS=OFF >/dev/null
cmake --build build-tsan -j "$(nproc)" --target kernel-test fit-test
ctest --test-dir build-tsan/kernel --output-on-failure -j "$(nproc)" -R 'Pool|Engine'
KIVO_THREADS=4 ctest --test-dir build-tsan/fit --output-on-failure -j "$(nproc)"
FUZZ_BUILD_JOBS=$(nproc) bash scripts/fuzz.sh 30 "$here/build-fuzz"
