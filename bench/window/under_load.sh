#!/usr/bin/env bash
# Runs the window tests again and again under a CPU load of twice the machine's cores (stress-ng)
# and prints, per test, how many runs passed. The load runs only while the tests do and is stopped
# on every exit.
#
# Usage: bench/window/under_load.sh [build dir] [runs] [parallel tests]
#   defaults: build/debug, 10 runs, 4 tests at a time
# Settings (environment):
#   VURU_WINDOW_TESTS  the ctest regular expression of the tests (default 'Window.*E2E')
#   VURU_LOAD_FACTOR   CPU hogs per core (default 2)
#   VURU_LOAD_LOGS     where the ctest output of a run with a failure is kept (default
#                      <build dir>/window_under_load)
set -euo pipefail

build=${1:-build/debug}
runs=${2:-10}
parallel=${3:-4}
tests=${VURU_WINDOW_TESTS:-Window.*E2E}
factor=${VURU_LOAD_FACTOR:-2}
kept_logs=${VURU_LOAD_LOGS:-$build/window_under_load}
[[ $runs =~ ^[1-9][0-9]{0,3}$ ]] || { echo "runs must be a whole number of at least 1, not '$runs'" >&2; exit 1; }
[[ $parallel =~ ^[1-9][0-9]?$ ]] || { echo "parallel tests must be 1-99, not '$parallel'" >&2; exit 1; }
[[ $factor =~ ^[1-9]$ ]] || { echo "VURU_LOAD_FACTOR must be 1-9, not '$factor'" >&2; exit 1; }
command -v stress-ng >/dev/null || { echo "stress-ng is missing: scripts/install-deps" >&2; exit 1; }
[ -d "$build" ] || { echo "no build folder $build" >&2; exit 1; }

cores=$(nproc)
hogs=$((cores * factor))
results=$(mktemp -d)
load_pid=
stop_load() {
  if [ -n "$load_pid" ]; then
    kill -- -"$load_pid" 2>/dev/null || kill "$load_pid" 2>/dev/null || true
    wait "$load_pid" 2>/dev/null || true
  fi
  rm -rf "$results"
}
trap stop_load EXIT INT TERM

set -m
stress-ng --cpu "$hogs" --quiet >/dev/null 2>&1 &
load_pid=$!
set +m
sleep 2  # let the hogs reach full load before the first run
echo "load: $hogs CPU hogs on $cores cores; loadavg $(cut -d' ' -f1-3 /proc/loadavg)"

for run in $(seq 1 "$runs"); do
  ctest --test-dir "$build" -R "$tests" -j "$parallel" --output-on-failure >"$results/run-$run.log" 2>&1 || true
  passed=$(grep -c ' Passed ' "$results/run-$run.log" || true)
  failed=$(grep -cE '\*\*\*Failed|\*\*\*Timeout|Exception' "$results/run-$run.log" || true)
  echo "run $run: $passed passed, $failed failed; loadavg $(cut -d' ' -f1-3 /proc/loadavg)"
  grep -E '\*\*\*Failed|\*\*\*Timeout|Exception' "$results/run-$run.log" | sed 's/^/  /' || true
  if [ "$failed" != 0 ]; then
    mkdir -p "$kept_logs"
    cp "$results/run-$run.log" "$kept_logs/run-$run.log"
    echo "  output kept in $kept_logs/run-$run.log"
  fi
done

echo
echo "test                               passed / runs"
cat "$results"/run-*.log | grep -E 'Test +#[0-9]+: ' | sed -E 's/.*Test +#[0-9]+: ([^ .]+).*(Passed|Failed|Timeout|Exception).*/\1 \2/' |
  sort | awk -v runs="$runs" '{ total[$1]++; if ($2 == "Passed") ok[$1]++ }
    END { for (t in total) printf "%-34s %d / %d\n", t, ok[t], total[t] }' | sort
