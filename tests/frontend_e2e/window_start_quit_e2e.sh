#!/usr/bin/env bash
# Five cycles of bench/start-quit-stress: the demo account signed in once, then the client started
# and stopped by SIGTERM 0 to 1500 ms after its start line, five times; no crash, and the refresh
# credential still in the keyring after each, and the session back at the end. The stress itself
# runs many more cycles by hand.
#
# Usage: window_start_quit_e2e.sh <client executable> <demo service> (as the other window tests).
# Exits 77 (skipped) while a prerequisite is missing.
set -euo pipefail
exec env VURU_STRESS_INNER=1 VURU_STRESS_CYCLES="${VURU_STRESS_CYCLES:-5}" \
  bash "$(dirname "${BASH_SOURCE[0]}")/../../bench/start-quit-stress" "$@"
