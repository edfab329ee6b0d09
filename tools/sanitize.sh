#!/usr/bin/env bash
# Builds both modules and the native tests with AddressSanitizer and UndefinedBehaviorSanitizer
# into build/asan, then runs the native tests and the whole Python suite of the default
# interpreter against that build. Exits non-zero on any failure or sanitizer finding.
# Needs the default interpreter's venv (./dev setup makes it); extra args go to pytest.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

python=$(default_venv_python)
build="$ROOT/build/asan"
site="$build/site"
logs="$build/logs"

configure "$build" "$python" RelWithDebInfo -DVARSKO_SANITIZE=ON -DVARSKO_BUILD_TESTS=ON
say "sanitizer build in build/asan"
build "$build"
# Installed into a directory of its own: the venv keeps its ordinary modules.
rm -rf "$site"
install_into "$build" "$site"

# Reports go to files (ASan's by log_path, UBSan's through tools/sanitizer-site) so that
# findings in child processes (tests that run the interpreter in a subprocess or a fork)
# are seen even when the test itself does not notice them.
rm -rf "$logs"
mkdir -p "$logs"
common="halt_on_error=1:abort_on_error=0:exitcode=86:log_path=$logs/report:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1:allocator_may_return_null=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:exitcode=86"

failed=()

say "native tests under the sanitizers (leak detection on)"
ASAN_OPTIONS="$common:detect_leaks=1" ctest --test-dir "$build" --output-on-failure -j"$(nproc)" \
    || failed+=("native tests")

asan_rt=$(g++ -print-file-name=libasan.so)
ubsan_rt=$(g++ -print-file-name=libubsan.so)
[ -f "$asan_rt" ] && [ -f "$ubsan_rt" ] || { echo "sanitizer runtimes not found" >&2; exit 1; }

# The interpreter is not instrumented: the runtime must be loaded first, and leak detection
# stays off because the interpreter keeps its own allocations alive until exit.
py_env=(
    env
    LD_PRELOAD="$asan_rt:$ubsan_rt"
    ASAN_OPTIONS="$common:detect_leaks=0"
    PYTHONMALLOC=malloc
    PYTHONPATH="$site:$ROOT/tools/sanitizer-site${PYTHONPATH:+:$PYTHONPATH}"
    VARSKO_SANITIZER_LOGS="$logs"
    VARSKO_UBSAN_RUNTIME="$ubsan_rt"
)

say "checking that the interpreter imports the sanitizer build"
# From / so that the source folders of the same names are not taken for the modules.
(cd / && "${py_env[@]}" "$python" - "$site" <<'PY') || failed+=("import check")
import sys, os
site = os.path.realpath(sys.argv[1])
for name in ("linops", "atomfile", "linops_numpy", "atomfile_numpy"):
    module = __import__(name)
    where = os.path.realpath(getattr(module, "__file__", None) or "?")
    if not where.startswith(site + os.sep):
        sys.exit("%s was imported from %s, not from the sanitizer build" % (name, where))
PY

say "Python tests on the sanitizer build (${python%/bin/python})"
"${py_env[@]}" "$python" -m pytest -q "$@" || failed+=("Python tests")

# A request the allocator refuses (a documented MemoryError) leaves only a warning.
findings=()
warnings=0
for r in "$logs"/report*; do
    [ -e "$r" ] || continue
    if grep -q -e 'ERROR: ' -e 'runtime error: ' "$r"; then
        findings+=("$r")
    else
        warnings=$((warnings + 1))
    fi
done
[ "$warnings" -eq 0 ] || say "$warnings refused allocation(s), as expected (build/asan/logs)"
if [ ${#findings[@]} -gt 0 ]; then
    say "sanitizer reports:"
    for r in "${findings[@]}"; do
        printf -- '--- %s\n' "$r"
        cat "$r"
    done
    failed+=("sanitizer findings (${#findings[@]} reports)")
fi

if [ ${#failed[@]} -gt 0 ]; then
    say "FAILED: ${failed[*]}"
    exit 1
fi
say "sanitizer run clean"
