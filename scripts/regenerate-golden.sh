#!/usr/bin/env bash
# Rewrites the golden files (tests/fixtures/machine-expected) from the built kzsysmon over the
# fixture machine (tests/fixtures/machine), with the masks the golden test applies; then shows
# what changed, for review before it is committed. Builds nothing: build first, e.g.
#   cmake --preset dev && cmake --build --preset dev -j 8 && scripts/regenerate-golden.sh
# Usage: scripts/regenerate-golden.sh [BUILD_DIR]   (default build/dev)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/dev}
tests=$build/tests/tools/tools_linux_tests
if [[ ! -x $tests ]]; then
  echo "regenerate-golden: no $tests; build first (cmake --build --preset dev -j 8)" >&2
  exit 2
fi
# The golden tests write the expected files instead of comparing when asked to, so the masks
# live in one place (tests/tools/GoldenLinuxTest.cpp).
if ! output=$(KZ_GOLDEN_REGENERATE=1 "$tests" --gtest_filter='GoldenLinux.*' 2>&1); then
  printf '%s\n' "$output" >&2
  echo "regenerate-golden: the tool failed over the fixture machine; see above" >&2
  exit 1
fi
grep '^regenerated' <<<"$output"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git --no-pager diff --stat -- tests/fixtures/machine-expected
  git status --short -- tests/fixtures/machine-expected | grep '^??' || true
fi
