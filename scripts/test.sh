#!/usr/bin/env bash
# The whole test suite: the dev build (Debug, AddressSanitizer + UndefinedBehaviorSanitizer), the
# same suite under ThreadSanitizer, and a fixed number of runs of every fuzz target.
# Needs the dependencies of scripts/install-deps.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

run() {
  local preset=$1
  echo "== $preset"
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
}

run dev
run tsan
run fuzz
