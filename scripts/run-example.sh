#!/usr/bin/env bash
# Set-up, build and the main job: kivo runs the shipped example command file.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/setup.sh"
cd "$here"
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cd examples
../build/bin/kivo < fit-nitroxide.cmd
