#!/usr/bin/env bash
# Runs the sessions of the user guide (docs/sessions) with the built programs and copies the
# figures they write into docs/figures, so that every picture of the guide and the README is
# the suite's own output for the commands the guide shows.
#   bash scripts/make-guide-figures.sh [--check] [BUILD_DIR]      (default: build)
# With --check nothing is copied: the sessions run and the guide is checked against them (the
# test suite does this).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
check=0
if [ "${1:-}" = "--check" ]; then
  check=1
  shift
fi
build=$(cd "${1:-$here/build}" && pwd)
bin=$build/bin
for p in kivo parva morda; do
  [ -x "$bin/$p" ] || { echo "no $bin/$p: build the suite first (scripts/build.sh)" >&2; exit 1; }
done
# The guide prints the session files after a "<!-- session: NAME -->" line: they must be the
# files run here.
/usr/bin/python3 - "$here/docs" <<'PY'
import re, sys
docs = sys.argv[1]
guide = open(docs + "/guide.md").read()
blocks = re.findall(r"<!-- session: (\S+) -->\n```\n(.*?)```\n", guide, re.S)
stale = [n for n, body in blocks if open(docs + "/sessions/" + n).read() != body]
if not blocks or stale:
    sys.exit("docs/guide.md does not print the session files as they are: %s" % (stale or "none found"))
# The files of examples/ it prints after "<!-- example: NAME -->" likewise.
shown = re.findall(r"<!-- example: (\S+) -->\n```\n(.*?)```\n", guide, re.S)
stale = [n for n, body in shown if open(docs + "/../examples/" + n).read() != body]
if stale:
    sys.exit("docs/guide.md does not print the example files as they are: %s" % stale)
PY
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$here"/docs/sessions/* "$here"/examples/fit-nitroxide.cmd "$here"/examples/fit-nitroxide.dat \
  "$here"/examples/fit-tempo.cmd "$here"/examples/tempo.DSC "$here"/examples/tempo.DTA "$work"
cd "$work"

# kivo on one session; its console output is kept beside it and shown when a run fails.
run() {
  if ! "$bin/kivo" < "$1" > "${1%.cmd}.out" 2>&1; then
    echo "kivo failed on $1:" >&2
    tail -20 "${1%.cmd}.out" >&2
    exit 1
  fi
}

# Data from a calculated spectrum: the first two columns of a WRITE file with Gaussian noise
# of 1 % of the peak-to-peak height added (a fixed seed, so the figures are reproducible).
noisy() {
  /usr/bin/python3 - "$1" "$2" "$3" <<'PY'
import random, sys
src, dst, seed = sys.argv[1], sys.argv[2], int(sys.argv[3])
rows = [list(map(float, l.split()[:2])) for l in open(src) if l.strip()]
height = max(r[1] for r in rows) - min(r[1] for r in rows)
rng = random.Random(seed)
with open(dst, "w") as out:
    out.write("c %s with Gaussian noise of 1 %% of the peak-to-peak height added\n" % src)
    for x, y in rows:
        out.write("%10.3f %14.6e\n" % (x, y + rng.gauss(0.0, 0.01 * height)))
PY
}

run rates.cmd
run momd.cmd
run fit-example.cmd
run tempo.cmd
run twosite-gen.cmd
noisy twosite.txt twosite.dat 1
run twosite-fit.cmd
run series-gen.cmd
noisy series-psi0.txt series-psi0.dat 2
noisy series-psi90.txt series-psi90.dat 3
run series-fit.cmd
"$bin/parva" nitro.txt > parva.out
"$bin/morda" nitro > morda.out
run batch-full.cmd
run batch-pruned.cmd

# Output the guide quotes after "<!-- output: NAME -->" must be what the session printed.
/usr/bin/python3 - "$here/docs/guide.md" <<'PY'
import re, sys
guide = open(sys.argv[1]).read()
for name, body in re.findall(r"<!-- output: (\S+) -->\n```\n(.*?)```\n", guide, re.S):
    out = open(name.rsplit(".", 1)[0] + ".out").read()
    missing = [l for l in body.splitlines() if l.strip() and l not in out]
    if missing:
        sys.exit("docs/guide.md quotes output that %s no longer prints:\n%s" % (name, "\n".join(missing)))
PY

figures=(rate-6 rate-7 rate-8 rate-9 momd example-fit fit-tempo twosite-fit series-fit pruned)
for f in "${figures[@]}"; do
  [ -s "$f.svg" ] || { echo "no figure $f.svg: see the session output" >&2; exit 1; }
  grep -q "figures/$f.svg" "$here/docs/guide.md" "$here/README.md" ||
    { echo "figure $f.svg is shown nowhere" >&2; exit 1; }
done
if [ $check -eq 1 ]; then
  echo "the guide's sessions run and match the guide"
  exit 0
fi
mkdir -p "$here/docs/figures"
for f in "${figures[@]}"; do cp "$f.svg" "$here/docs/figures/"; done
echo "figures written to docs/figures: ${figures[*]}"
