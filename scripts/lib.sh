# Shared by scripts/run, scripts/test and scripts/bench: the dependency check and the CMake build.
set -euo pipefail
VURU_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# vuru_install_deps [install-deps options...]
vuru_install_deps() {
  bash "$VURU_ROOT/scripts/install-deps" "$@"
}

# vuru_npm_ci <folder>: npm ci in a folder holding a package-lock.json, when its node_modules is
# missing or was installed from another lock. npm ci replaces node_modules whole; a stamp of the
# lock file's digest says which lock it installed. The caller keeps other runs out of the folder.
vuru_npm_ci() {
  local dir=$1 want have=""
  want=$(sha256sum "$dir/package-lock.json" | cut -d' ' -f1)
  [ -f "$dir/node_modules/.vuru-lock-sha256" ] && have=$(cat "$dir/node_modules/.vuru-lock-sha256")
  if [ ! -d "$dir/node_modules" ] || [ "$want" != "$have" ]; then
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
    echo "$want" > "$dir/node_modules/.vuru-lock-sha256"
  fi
}

# Parallel jobs by available memory: network code with Beast coroutines needs about 2.5 GB per job.
# VURU_JOBS sets the count instead (several builds sharing one machine).
vuru_jobs() {
  if [ -n "${VURU_JOBS:-}" ]; then
    [[ $VURU_JOBS =~ ^[1-9][0-9]*$ ]] || { echo "VURU_JOBS must be a whole number of at least 1, not '$VURU_JOBS'" >&2; return 2; }
    echo "$VURU_JOBS"
    return
  fi
  local cores mem_kb by_mem
  cores=$(nproc)
  mem_kb=$(awk '/MemAvailable/ {print $2}' /proc/meminfo)
  by_mem=$(( mem_kb / 2500000 ))
  [ "$by_mem" -lt 1 ] && by_mem=1
  [ "$by_mem" -lt "$cores" ] && echo "$by_mem" || echo "$cores"
}

# vuru_configure <build-dir> <build-type> [extra cmake args...]
vuru_configure() {
  local dir=$1 type=$2; shift 2
  local launcher=()
  if command -v ccache >/dev/null 2>&1; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
    # Precompiled headers need these to be cacheable.
    export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
    # Paths below the checkout are hashed relative to it, and the working folder (which the debug
    # information names) is left out, so a clone in another folder, as CI makes, reuses the cache.
    export CCACHE_BASEDIR=$VURU_ROOT CCACHE_NOHASHDIR=1
    # GCC's heap setting (cmake/BuildSpeed.cmake) depends on the machine, not the output.
    export CCACHE_IGNOREOPTIONS="--param=ggc-min-heapsize=*"
  fi
  cmake -S "$VURU_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" "${launcher[@]}" "$@" >/dev/null
}

# vuru_build <build-dir> <build-type> [extra cmake args...]
vuru_build() {
  vuru_configure "$@"
  cmake --build "$1" -j "$(vuru_jobs)"
}

# vuru_configure_and_build <build-dir> <build-type> [cmake --build args...] -- [extra cmake args...]
vuru_configure_and_build() {
  local dir=$1 type=$2 build_args=(); shift 2
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do build_args+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  vuru_configure "$dir" "$type" "$@"
  cmake --build "$dir" -j "$(vuru_jobs)" "${build_args[@]}"
}
