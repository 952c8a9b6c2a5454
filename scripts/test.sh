#!/usr/bin/env bash
# Set-up, build and all tests: once normally (and shuffled), once with AddressSanitizer + UBSan;
# the threaded tests with ThreadSanitizer; then every fuzz target for 30 s on a clang sanitizer
# build.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/setup.sh"
cd "$here"
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIVO_WERROR=ON
# (with the Python package's pytest suite and its install check, python-tests and
# python-install, when pybind11 is there)
ctest --test-dir build --output-on-failure -j "$(nproc)"
# Every test binary again, its tests shuffled and repeated three times: each test starts from
# fresh records, whatever ran before it. The seeds are fixed (KIVO_SHUFFLE_SEED chooses others)
# so that a run can be repeated.
for t in build/*/*-test; do
  seed=${KIVO_SHUFFLE_SEED:-1}
  echo "$t --gtest_shuffle --gtest_repeat=3 --gtest_random_seed=$seed"
  (cd "$(dirname "$t")" &&
    "./$(basename "$t")" --gtest_shuffle --gtest_repeat=3 --gtest_random_seed=$seed --gtest_brief=1)
done
bash scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DKIVO_SANITIZE=ON -DKIVO_BENCHMARKS=OFF -DKIVO_WERROR=ON
ASAN_OPTIONS=detect_leaks=0 ctest --test-dir build-asan --output-on-failure -j "$(nproc)"
# ThreadSanitizer on the threaded calculation: the kernel's thread tests, and every fit test
# on four threads (a report fails its test).
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIVO_TSAN=ON -DKIVO_BENCHMARKS=OFF -DKIVO_WERROR=ON >/dev/null
cmake --build build-tsan -j "$(nproc)" --target kernel-test fit-test kivoapi-test
ctest --test-dir build-tsan/kernel --output-on-failure -j "$(nproc)" -R 'Pool|Engine'
# The sessions of the public interface on threads, and interrupt() from another thread.
ctest --test-dir build-tsan/api --output-on-failure -j "$(nproc)" -R 'Thread|Interrupt'
KIVO_THREADS=4 ctest --test-dir build-tsan/fit --output-on-failure -j "$(nproc)"
FUZZ_BUILD_JOBS=$(nproc) bash scripts/fuzz.sh 30 "$here/build-fuzz"
