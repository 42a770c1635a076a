#!/usr/bin/env bash
# The whole test suite: the dev build (Debug, AddressSanitizer + UndefinedBehaviorSanitizer), the
# null backend's build with its unit tests, the dev suite again under ThreadSanitizer, and a fixed
# number of runs of every fuzz target.
# Needs the dependencies of scripts/install-deps.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

# run <preset> [ctest arguments...]
run() {
  local preset=$1
  shift
  echo "== $preset"
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs" "$@"
}

run dev
# The null backend (platform/none/, every platform call fails): the library, the tool and the unit
# tests build and pass without the Linux backend, so nothing outside platform/linux/ needs Linux.
run none -L unit
run tsan
run fuzz
