#!/usr/bin/env bash
# Configures and builds the project (installing missing packages first).
#   scripts/build.sh [build-dir] [extra cmake args...]
# SOLVANE_TARGETS (names separated by spaces) builds only those targets and what they need.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
BUILD_DIR="${1:-build}"
shift || true
JOBS="${SOLVANE_JOBS:-$(nproc)}"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"
# Paths relative to the checkout, so a fresh clone elsewhere (CI) still hits the cache.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
cmake -S . -B "$BUILD_DIR" -G Ninja "$@" >/dev/null
targets=()
[[ -z "${SOLVANE_TARGETS:-}" ]] || read -r -a targets <<< "--target $SOLVANE_TARGETS"
cmake --build "$BUILD_DIR" -j "$JOBS" "${targets[@]}"
