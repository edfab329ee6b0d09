#!/usr/bin/env bash
# memcheck over the native tests and over a Python smoke run of both modules (the default
# interpreter; tools/valgrind-python.supp silences the interpreter's own reports, and
# tools/valgrind-openblas.supp one read of Debian's OpenBLAS). Builds into build/valgrind with
# debug information. Exits non-zero on any memcheck error or definite leak. Programs that the
# tests start (the Fortran compiler of the writer test) run outside memcheck.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"

say() { printf '==> %s\n' "$*"; }
command -v valgrind >/dev/null || { echo "valgrind not found; on Debian: apt-get install valgrind" >&2; exit 1; }

tag=$(python3 -c 'import sys; print("py%d%d" % sys.version_info[:2])')
python="$ROOT/.venv/$tag/bin/python"
[ -x "$python" ] || { echo "no .venv/$tag: run ./dev setup first" >&2; exit 1; }

build="$ROOT/build/valgrind"
site="$build/site"
logs="$build/logs"
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DPython_EXECUTABLE="$python" \
        -Dpybind11_DIR="$("$python" -m pybind11 --cmakedir)" \
        -DVARSKO_BUILD_TESTS=ON >/dev/null
fi
say "build for memcheck in build/valgrind"
cmake --build "$build" -- -j"$(nproc)" >"$build/build.log" 2>&1 || { cat "$build/build.log"; exit 1; }
rm -rf "$site" "$logs"
mkdir -p "$logs"
cmake --install "$build" --prefix "$site" >/dev/null

memcheck=(valgrind --tool=memcheck --error-exitcode=99 --leak-check=full
          --show-leak-kinds=definite --errors-for-leak-kinds=definite
          --track-origins=yes --num-callers=30
          --suppressions="$ROOT/tools/valgrind-openblas.supp")
failed=()

say "native tests under memcheck"
while IFS= read -r -d '' test; do
    name=$(basename "$test")
    if "${memcheck[@]}" --log-file="$logs/$name.%p.log" "$test" >"$logs/$name.out" 2>&1; then
        echo "    $name: clean"
    else
        echo "    $name: FAILED (build/valgrind/logs/$name.*)"
        failed+=("$name")
    fi
done < <(find "$build/tests" -type f -name 'test_*' -perm -u+x -print0 | sort -z)

say "Python smoke run under memcheck (.venv/$tag)"
if (cd / && env PYTHONMALLOC=malloc PYTHONPATH="$site" \
        "${memcheck[@]}" --suppressions="$ROOT/tools/valgrind-python.supp" \
        --log-file="$logs/python.%p.log" \
        "$python" "$ROOT/tools/valgrind_smoke.py" >"$logs/python.out" 2>&1); then
    echo "    smoke run: clean"
else
    echo "    smoke run: FAILED (build/valgrind/logs/python.*)"
    tail -5 "$logs/python.out"
    failed+=("Python smoke run")
fi

if [ ${#failed[@]} -gt 0 ]; then
    for log in "$logs"/*.log; do
        grep -q 'ERROR SUMMARY: [1-9]' "$log" && { printf -- '--- %s\n' "$log"; cat "$log"; }
    done
    say "FAILED: ${failed[*]}"
    exit 1
fi
say "memcheck clean"
