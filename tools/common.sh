# shellcheck shell=bash
# The prologue that ./dev and the tools/*.sh scripts source: the repository root as the working
# directory, messages, the default interpreter's environment, and one CMake configure, build
# and install of this project.

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT" || exit 1

say() { printf '==> %s\n' "$*"; }
warn() { printf '\n!!! %s\n\n' "$*" >&2; }

# "pyNM" of an interpreter, the name of its environment (.venv/pyNM) and build (build/pyNM).
venv_tag() { "$1" -c 'import sys; print("py%d%d" % sys.version_info[:2])'; }

# The Python of the default interpreter's environment, which ./dev setup makes.
default_venv_python() {
    local venv
    venv="$ROOT/.venv/$(venv_tag python3)"
    [ -x "$venv/bin/python" ] || { echo "no ${venv#"$ROOT"/}: run ./dev setup first" >&2; exit 1; }
    echo "$venv/bin/python"
}

# configure BUILD PYTHON BUILD_TYPE [CMAKE_ARGS...]: a Ninja build of this project for the
# environment PYTHON belongs to. An existing build keeps its cache; the arguments given
# (options such as -DVARSKO_BUILD_TESTS=ON) are applied to it again.
configure() {
    local build=$1 python=$2 type=$3
    shift 3
    if [ ! -f "$build/CMakeCache.txt" ]; then
        cmake -S "$ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="$type" \
            -DPython_EXECUTABLE="$python" \
            -Dpybind11_DIR="$("$python" -m pybind11 --cmakedir)" "$@" >/dev/null
    elif [ $# -gt 0 ]; then
        cmake "$build" "$@" >/dev/null
    fi
}

# build BUILD [TARGET...]: builds the targets (all by default); the log is BUILD/build.log.
build() {
    local dir=$1 targets=()
    shift
    [ $# -eq 0 ] || targets=(--target "$@")
    cmake --build "$dir" "${targets[@]}" -- -j"$(nproc)" >"$dir/build.log" 2>&1 \
        || { cat "$dir/build.log"; exit 1; }
}

# install BUILD PREFIX: the modules and their stubs into PREFIX.
install_into() { cmake --install "$1" --prefix "$2" >/dev/null; }

# Jobs side by side where the machine has the cores for it (4 or more), one after another
# otherwise: start_job NAME COMMAND... runs COMMAND with its output in $JOB_LOGS/NAME.log;
# wait_jobs waits for every job started, prints the whole log of each that failed, and
# returns non-zero when any did (FAILED_JOBS names them).
JOB_LOGS="$ROOT/build/logs"
JOB_NAMES=()
JOB_PIDS=()
FAILED_JOBS=()
start_job() {
    local name=$1 log status=0
    shift
    mkdir -p "$JOB_LOGS"
    log="$JOB_LOGS/$name.log"
    JOB_NAMES+=("$name")
    if [ "$(nproc)" -ge 4 ]; then
        say "$name: started (log: ${log#"$ROOT"/})"
        "$@" >"$log" 2>&1 &
        JOB_PIDS+=("$!")
    else
        say "$name (log: ${log#"$ROOT"/})"
        "$@" >"$log" 2>&1 || status=$?
        JOB_PIDS+=("exit:$status")
    fi
}

wait_jobs() {
    local i status
    FAILED_JOBS=()
    for i in "${!JOB_NAMES[@]}"; do
        status=0
        case ${JOB_PIDS[$i]} in
            exit:*) status=${JOB_PIDS[$i]#exit:} ;;
            *) wait "${JOB_PIDS[$i]}" || status=$? ;;
        esac
        if [ "$status" -eq 0 ]; then
            say "${JOB_NAMES[$i]}: passed"
        else
            say "${JOB_NAMES[$i]}: FAILED with exit status $status; its log follows"
            cat "$JOB_LOGS/${JOB_NAMES[$i]}.log"
            say "end of the log of ${JOB_NAMES[$i]}"
            FAILED_JOBS+=("${JOB_NAMES[$i]}")
        fi
    done
    JOB_NAMES=()
    JOB_PIDS=()
    [ ${#FAILED_JOBS[@]} -eq 0 ]
}
