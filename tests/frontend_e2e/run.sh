#!/usr/bin/env bash
# Runs the browser tests of the front end: builds it (unless a build folder is given) and drives
# Debian's Chromium against it with a stub IPC bridge on a loopback port.
#   tests/frontend_e2e/run.sh [dist folder]
# Screenshots go to $VURU_E2E_ARTIFACTS (default: frontend_e2e_artifacts in the current folder).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
chromium=${VURU_CHROMIUM:-/usr/bin/chromium}
if [ ! -x "$chromium" ]; then
  echo "frontend_e2e: $chromium is missing (scripts/install-deps installs it)" >&2
  exit 1
fi

dist=${1:-}
work=""
# An EXIT trap's last status becomes the script's: it must not fail when there is nothing to remove.
cleanup() { if [ -n "$work" ]; then rm -rf "$work"; fi; }
trap cleanup EXIT
if [ -z "$dist" ]; then
  work=$(mktemp -d)
  dist="$work/dist"
  (cd "$root/frontend" && npx --no-install vite build --outDir "$dist" --emptyOutDir --logLevel warn)
fi

artifacts=${VURU_E2E_ARTIFACTS:-$PWD/frontend_e2e_artifacts}
VURU_CHROMIUM="$chromium" node "$here/browser_test.mjs" "$dist" "$artifacts"
