#!/usr/bin/env bash
# Inside a mount namespace of its own (unshare -m): the system's Armadillo, OpenBLAS (BLAS,
# LAPACK) and OpenMP (GNU and LLVM) libraries hidden, then the installed wheel's libraries
# checked and the whole Python suite run against it.
#
#   unshare -m tools/release/hide_system_libraries.sh PYTHON SOURCE
set -euo pipefail
python=$1 src=$2
mount --make-rprivate /
shopt -s nullglob
for path in /usr/lib/libarmadillo.so* /usr/lib/x86_64-linux-gnu/libarmadillo.so* \
    /usr/lib/x86_64-linux-gnu/libopenblas*.so* /usr/lib/x86_64-linux-gnu/libblas.so* \
    /usr/lib/x86_64-linux-gnu/liblapack.so* /usr/lib/x86_64-linux-gnu/libgomp.so* \
    /usr/lib/x86_64-linux-gnu/libomp*.so* /usr/lib/llvm-*/lib/libomp*.so* \
    /usr/lib/x86_64-linux-gnu/openblas-* /usr/lib/x86_64-linux-gnu/blas /usr/lib/x86_64-linux-gnu/lapack; do
    if [ -L "$path" ]; then
        continue
    elif [ -d "$path" ]; then
        mount -t tmpfs none "$path"
    elif [ -f "$path" ]; then
        mount --bind /dev/null "$path"
    fi
done
cd "$src/tests"
"$python" "$src/tools/release/own_libraries.py"
"$python" -m pytest -q -p no:cacheprovider
