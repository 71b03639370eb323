#!/usr/bin/env bash
# scripts/fuzz knows its targets however long their list is: in a copy of the script beside a fuzz
# folder of many targets, every target asked for, the first of the list among them, passes the
# check and reaches the check of the seconds (which refuses 0 before anything is built), and a
# name that is no target is refused.
#   tests/scripts/fuzz_script_test.sh <source folder>
set -euo pipefail
source_root=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/scripts" "$work/fuzz"
cp "$source_root/scripts/fuzz" "$source_root/scripts/lib.sh" "$work/scripts/"
# Far more names than a pipe holds, so that a reader that stops early leaves the list unwritten.
(cd "$work/fuzz" && seq -f "target_%05g_fuzz.cpp" 1 12000 | xargs touch)

failures=0
expect() {  # expect <what> <pattern of the error> <arguments...>
  local what=$1 pattern=$2 output status
  shift 2
  set +e
  output=$(bash "$work/scripts/fuzz" "$@" 2>&1)
  status=$?
  set -e
  if [ "$status" -ne 2 ] || [[ $output != *"$pattern"* ]]; then
    echo "FAIL: $what: status $status, said: $output" >&2
    failures=$((failures + 1))
  fi
}

for target in target_00001 target_00002 target_06000 target_12000; do
  expect "$target is a target" "seconds must be a whole number" "$target" 0
done
for name in target_12001 target_0000 "" "target_00001 target_00002" $'target_00001\ntarget_00002' '*'; do
  expect "'$name' is no target" "no target '$name'" "$name" 0
done
[ "$failures" -eq 0 ] || exit 1
echo "fuzz_script_test: ok"
