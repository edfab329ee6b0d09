#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ (CMake targets fuzz_*, option VARSKO_FUZZ) with clang
# and fuzzes every target, side by side, for the given number of seconds; then prints
# executions and coverage per target. Needs the default interpreter's venv (./dev setup).
#   tools/fuzz.sh SECONDS [TARGET...]
# FUZZ_JOBS=N runs N fuzzing processes per target (default 1). The corpus grows in
# build/fuzz/corpus. Each crash is copied to tests/atomfile/fuzz_regressions/ and makes the
# script fail; the regression inputs are replayed through every target before fuzzing.
set -euo pipefail
# shellcheck source=common.sh source-path=SCRIPTDIR
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

usage() { echo "usage: tools/fuzz.sh SECONDS [TARGET...]" >&2; exit 2; }

[ $# -ge 1 ] && [[ $1 =~ ^[0-9]+$ ]] || usage
seconds=$1
shift
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    targets=(xyz_reader free_format roundtrip atom_lines)
fi
jobs=${FUZZ_JOBS:-1}

CXX=${FUZZ_CXX:-clang++}
command -v "$CXX" >/dev/null || {
    echo "$CXX not found; on Debian: apt-get install clang libclang-rt-14-dev" >&2
    exit 1
}

out="$ROOT/build/fuzz"
regressions="$ROOT/tests/atomfile/fuzz_regressions"
mkdir -p "$out/bin" "$out/logs"
python=$(default_venv_python)
for t in "${targets[@]}"; do
    [ -f "fuzz/$t.cpp" ] || { echo "no fuzz target fuzz/$t.cpp" >&2; exit 2; }
done

# fuzz_build DIR INSTRUMENTATION LINK_FLAGS SUFFIX: the targets in a CMake build of their own,
# copied to build/fuzz/bin with SUFFIX appended to their names.
fuzz_build() {
    local dir=$1 flags=$2 link=$3 suffix=$4 t
    configure "$dir" "$python" Debug -DVARSKO_FUZZ=ON -DVARSKO_BUILD_TESTS=OFF \
        -DCMAKE_CXX_COMPILER="$CXX" -DCMAKE_CXX_FLAGS="-O1 -fno-omit-frame-pointer $flags" \
        -DCMAKE_EXE_LINKER_FLAGS="$link"
    build "$dir" "${targets[@]/#/fuzz_}"
    for t in "${targets[@]}"; do
        cp "$dir/fuzz/fuzz_$t" "$out/bin/$t$suffix"
    done
}

say "building ${targets[*]} with $CXX"
fuzz_build "$out/asan" "-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all" \
    "-fsanitize=address,undefined" ""

# allocator_may_return_null: a record too large for memory is the reader's documented failure.
export ASAN_OPTIONS="allocator_may_return_null=1:detect_leaks=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"

if compgen -G "$regressions/*" >/dev/null; then
    say "replaying tests/atomfile/fuzz_regressions"
    for t in "${targets[@]}"; do
        "$out/bin/$t" "$regressions"/* >"$out/logs/$t.replay.log" 2>&1 \
            || { cat "$out/logs/$t.replay.log"; say "FAILED: $t on a regression input"; exit 1; }
    done
fi

# Seeds: the structure files of the tests and examples, and fuzz/seeds.
seeds="$out/seeds"
rm -rf "$seeds"
mkdir -p "$seeds"
while IFS= read -r -d '' f; do
    cp "$f" "$seeds/$(sha1sum "$f" | cut -c1-16)"
done < <(find fuzz/seeds tests examples -type f \( -name '*.xyz' -o -path 'fuzz/seeds/*' \) \
    -size -65k -print0)

say "fuzzing ${targets[*]} for $seconds s each ($jobs process(es) per target)"
pids=()
for t in "${targets[@]}"; do
    mkdir -p "$out/corpus/$t" "$out/artifacts/$t"
    args=(-max_total_time="$seconds" -print_final_stats=1 -dict=fuzz/xyz.dict
          -artifact_prefix="$out/artifacts/$t/" -malloc_limit_mb=4096)
    [ "$jobs" -gt 1 ] && args+=(-fork="$jobs")
    "$out/bin/$t" "${args[@]}" "$out/corpus/$t" "$seeds" >"$out/logs/$t.log" 2>&1 &
    pids+=($!)
done
status=0
for i in "${!pids[@]}"; do
    wait "${pids[$i]}" || status=1
done

# Coverage of the final corpus, the same measure in both modes: edges and features as
# libFuzzer counts them, and the lines of atomfile/src that the corpus runs (llvm-cov).
profdata=$(command -v llvm-profdata || true)
llvmcov=$(command -v llvm-cov || true)
if [ -n "$profdata" ] && [ -n "$llvmcov" ]; then
    fuzz_build "$out/coverage" "-fsanitize=fuzzer-no-link -fprofile-instr-generate -fcoverage-mapping" \
        "-fprofile-instr-generate" ".cov"
fi
coverage_of() {
    local t=$1
    local bin="$out/bin/$t.cov" raw="$out/cov/$t"
    [ -n "$profdata" ] && [ -n "$llvmcov" ] || { echo "?"; return; }
    rm -rf "$raw" && mkdir -p "$raw"
    LLVM_PROFILE_FILE="$raw/%p.profraw" "$bin" -runs=0 "$out/corpus/$t" >>"$out/logs/$t.cov.log" 2>&1 \
        || { echo "?"; return; }
    "$profdata" merge -sparse "$raw"/*.profraw -o "$raw/merged.profdata"
    "$llvmcov" report "$bin" -instr-profile="$raw/merged.profdata" "$ROOT/atomfile/src" \
        | awk '$1 == "TOTAL" { print $10 " of " $8 " lines" }'
}

say "results"
printf '%-12s %12s %6s %6s %7s  %s\n' target executions cov ft corpus "atomfile/src lines run"
for t in "${targets[@]}"; do
    log="$out/logs/$t.log"
    execs=$(awk '/^stat::number_of_executed_units:/ { n = $2 } END { print n }' "$log")
    if [ -z "$execs" ]; then  # fork mode reports the total on its status lines
        execs=$(awk '/^#[0-9]+:/ { n = substr($1, 2, length($1) - 2) } END { print n }' "$log")
    fi
    inited=$("$out/bin/$t" -runs=0 "$out/corpus/$t" 2>&1 | grep 'INITED' | tail -1 || true)
    cov=$(sed -n 's/.*cov: \([0-9]*\).*/\1/p' <<<"$inited")
    ft=$(sed -n 's/.*ft: \([0-9]*\).*/\1/p' <<<"$inited")
    printf '%-12s %12s %6s %6s %7s  %s\n' "$t" "${execs:-?}" "${cov:-?}" "${ft:-?}" \
        "$(find "$out/corpus/$t" -type f | wc -l)" "$(coverage_of "$t")"
done

found=0
mkdir -p "$regressions"
for t in "${targets[@]}"; do
    for a in "$out/artifacts/$t"/*; do
        [ -f "$a" ] || continue
        kind=$(basename "$a" | cut -d- -f1)
        dest="$regressions/$t-$kind-$(sha1sum "$a" | cut -c1-16)"
        cp "$a" "$dest"
        say "$t: $kind input saved as ${dest#"$ROOT"/} (log: build/fuzz/logs/$t.log)"
        found=1
    done
done
rmdir "$regressions" 2>/dev/null || true
if [ "$found" -ne 0 ] || [ "$status" -ne 0 ]; then
    say "FAILED: the fuzzers found inputs that fail; see the logs"
    exit 1
fi
say "no failures"
