#!/usr/bin/env bash
# memcheck over the native tests and over a Python smoke run of both modules (the default
# interpreter; tools/valgrind-python.supp silences the interpreter's own reports, and
# tools/valgrind-openblas.supp one read of Debian's OpenBLAS in the fallback build). Builds
# into build/valgrind with debug information. Exits non-zero on any memcheck error or definite
# leak. Programs that the tests start (the Fortran compiler of the writer test) run outside
# memcheck.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

command -v valgrind >/dev/null || { echo "valgrind not found; on Debian: apt-get install valgrind" >&2; exit 1; }
python=$(default_venv_python)
build="$ROOT/build/valgrind"
site="$build/site"
logs="$build/logs"
configure "$build" "$python" RelWithDebInfo -DVARSKO_BUILD_TESTS=ON
say "build for memcheck in build/valgrind"
build "$build"
rm -rf "$site" "$logs"
mkdir -p "$logs"
install_into "$build" "$site"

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

say "Python smoke run under memcheck (${python%/bin/python})"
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
