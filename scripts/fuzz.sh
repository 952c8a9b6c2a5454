#!/usr/bin/env bash
# Builds the libFuzzer target of the experimental-data readers with clang (AddressSanitizer
# and UBSan) and runs it: scripts/fuzz.sh [SECONDS] [OUTDIR]. Default 60 s, build-fuzz.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
secs=${1:-60}
out=${2:-$here/build-fuzz}
mkdir -p "$out/corpus"
cmake -S "$here" -B "$out" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link -DKIVO_SANITIZE=ON \
  -DKIVO_BENCHMARKS=OFF -DKIVO_FUZZ=ON >/dev/null
cmake --build "$out" -j4 --target genplot_fuzz
cp "$out/data/genplot_fuzz" "$out/genplot_fuzz"
# Seeds: a small GENPLOT file and a small ASCII file, each behind the 4 option bytes.
if [ -z "$(ls -A "$out/corpus")" ]; then
  printf '\x00\x00\x00\x00' > "$out/corpus/ascii"
  printf '! comment\n3400 1\n3401 2\n3402 3\n3403 2\n3404 1\n' >> "$out/corpus/ascii"
  printf '\x01\x02\x10\x03' > "$out/corpus/binary"
  python3 - "$out/corpus/binary" <<'PY'
import struct, sys
def rec(payload):
    l = len(payload) + 8
    return struct.pack('<HH', l, 0) + payload + struct.pack('<HH', l, 0)
def line(t):
    return rec(t.encode().ljust(80))
xs = [3400.0 + i for i in range(6)]
ys = [0.0, 1.0, 3.0, 1.0, 0.0, -1.0]
b = line('VERSION GENPLT 4.0') + line('a comment') + line('\x01')
b += rec(struct.pack('<hh', 6, 2)) + line('Field') + rec(struct.pack('>ff', 1.0, 0.0))
b += rec(struct.pack('>6f', *xs)) + line('Intensity') + rec(struct.pack('>ff', 1.0, 0.0))
b += rec(struct.pack('>6f', *ys))
open(sys.argv[1], 'ab').write(b)
PY
fi
cd "$out"
ASAN_OPTIONS=detect_leaks=0 ./genplot_fuzz -max_total_time="$secs" -max_len=20000 \
  -timeout=10 corpus
