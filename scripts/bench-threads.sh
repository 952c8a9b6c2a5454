#!/usr/bin/env bash
# The threading and sparse-product figures in one run on this machine: the machine's cores,
# MOMD spectra (NORT 10 and 20, lemx 12 and 20) on one thread and on all cores, the
# three-parameter MOMD fit and the two-spectrum series fit likewise (with the ratio as the
# speedup counter), and the plain and the production sparse product on the tilted MOMD matrix.
set -euo pipefail
dir=${1:-build}
bash "$(dirname "$0")/build.sh" "$dir" >/dev/null
echo "cores: $(nproc)"
"$dir/kernel/kernel-bench" --benchmark_filter='MomdThreads|ScmvmMomd' --benchmark_repetitions=3 \
  --benchmark_report_aggregates_only=true
"$dir/api/kivoapi-bench" --benchmark_filter=FitThreads
