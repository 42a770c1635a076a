#!/usr/bin/env bash
# Replays a target's seed corpus, then runs a fixed number of mutations from a scratch copy of it.
set -euo pipefail
target=$1 corpus=$2 runs=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
if [ -d "$corpus" ]; then cp -r "$corpus"/. "$scratch"/; fi
"$target" -runs="$runs" -max_len=65536 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "$scratch"
