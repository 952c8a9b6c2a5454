#!/usr/bin/env bash
# Set-up, build and the main job: kivo fits the measured TEMPO spectrum shipped in examples/
# (report on the screen, figure of data, fit and residual in examples/fit-tempo.svg).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/setup.sh"
cd "$here"
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cd examples
../build/bin/kivo < fit-tempo.cmd
