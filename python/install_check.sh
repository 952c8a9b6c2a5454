#!/bin/sh
# The package as `cmake --install` lays it out: installed into a scratch prefix, imported from
# there (and not from the build tree) by the interpreter it was built for, and one call made.
# Arguments: the build tree, the scratch prefix, the package directory under the prefix, the
# interpreter.
set -eu
build=$1 prefix=$2 dir=$3 python=$4
rm -rf "$prefix"
"${CMAKE:-cmake}" --install "$build" --prefix "$prefix" >/dev/null
cd /
PYTHONPATH="$prefix/$dir" "$python" -c "
import kivo, kivo.dask, kivo.plot
assert kivo.__file__.startswith('$prefix/'), kivo.__file__
s = kivo.Session()
s.set(rbar=7.5)
assert s.get('rbar') == 7.5
"
rm -rf "$prefix"
