#!/usr/bin/env bash
# Runs the tests on a machine made busy on purpose: busy loops spread over every CPU and more
# pinned to one of them, started before the runs and stopped after. A CI machine is often this
# busy; a child process that hangs or a wait that is too tight only shows under such a load.
#
#   scripts/contention.sh [--build-dir DIR] [--loops N] [--pinned N] usb-bus [RUNS]
#   scripts/contention.sh [--build-dir DIR] [--loops N] [--pinned N] suite [RUNS]
#
# usb-bus runs the tests of that label RUNS times (50 when not given); suite runs every test
# RUNS times (3), as `make test` does. DIR is `build` (what `make test` built) by default.
# --loops: unpinned busy loops (one per CPU); --pinned: busy loops all pinned to CPU 0 (32).
# Each run prints its count, its time and its result; the script fails when any run failed.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=build
loops=$(nproc)
pinned=32
usage() {
    echo "usage: $0 [--build-dir DIR] [--loops N] [--pinned N] usb-bus|suite [RUNS]" >&2
    exit 64
}
while [ "$#" -gt 0 ]; do
    case "$1" in
        --build-dir) build_dir=$2; shift 2 ;;
        --loops) loops=$2; shift 2 ;;
        --pinned) pinned=$2; shift 2 ;;
        -*) usage ;;
        *) break ;;
    esac
done
case "${1:-}" in
    usb-bus) selection=(-L usb-bus); runs=${2:-50} ;;
    suite) selection=(); runs=${2:-3} ;;
    *) usage ;;
esac
[ -f "$build_dir/CTestTestfile.cmake" ] || { echo "contention: $build_dir holds no tests: run make test first" >&2; exit 1; }
command -v taskset >/dev/null || { echo "contention: taskset (util-linux) is missing" >&2; exit 1; }

busy=()
stop_busy() {
    [ "${#busy[@]}" -eq 0 ] && return
    kill "${busy[@]}" 2>/dev/null || true
    wait "${busy[@]}" 2>/dev/null || true
    busy=()
}
trap stop_busy EXIT
trap 'stop_busy; exit 130' INT TERM
for _ in $(seq "$loops"); do
    sh -c 'while :; do :; done' &
    busy+=($!)
done
for _ in $(seq "$pinned"); do
    taskset -c 0 sh -c 'while :; do :; done' &
    busy+=($!)
done
echo "contention: $loops busy loops over every CPU, $pinned pinned to CPU 0"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
failed=0
for run in $(seq "$runs"); do
    log=$(mktemp)
    start=$(date +%s)
    status=0
    (cd "$build_dir" && ctest -j "$(nproc)" "${selection[@]}" --output-on-failure --no-tests=error) >"$log" 2>&1 || status=$?
    seconds=$(( $(date +%s) - start ))
    summary=$(grep -E 'tests passed, [0-9]+ tests failed out of' "$log" || echo "no summary")
    echo "run $run/$runs: $summary, ${seconds} s, status $status"
    if [ "$status" -ne 0 ]; then
        failed=$((failed + 1))
        sed -n '/The following tests FAILED/,$p' "$log"
        cp "$log" "$build_dir/contention-run-$run.log"
        echo "  (whole output: $build_dir/contention-run-$run.log)"
    fi
    rm -f "$log"
done
echo "contention: $failed of $runs runs failed"
[ "$failed" -eq 0 ]
