#!/usr/bin/env bash
# kzsysmon's whole-process cost against the floor: `kzsysmon processes --json` beside
# bench/minimal_listing, a bare program that prints the same listing. hyperfine times each
# command; the pair is run in several rounds, the order swapped every round, so that the machine's
# noise falls on both, and each round's ratio of medians is printed with their median last.
# Usage: bench/startup.sh [build directory, default build/release] [rounds, default 7]
set -euo pipefail
build=${1:-build/release}
rounds=${2:-7}
floor="$build/bench/minimal_listing"
kzsysmon="$build/tools/kzsysmon/kzsysmon processes --json"
command -v hyperfine >/dev/null || { echo "hyperfine is not installed (scripts/install-deps.sh)" >&2; exit 1; }
[ -x "$floor" ] || { echo "no $floor: build the release preset first" >&2; exit 1; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for ((round = 0; round < rounds; round++)); do
    if ((round % 2 == 0)); then first=$floor second=$kzsysmon; else first=$kzsysmon second=$floor; fi
    hyperfine -N --warmup 20 --runs 200 --export-json "$out/$round.json" "$first" "$second" >/dev/null 2>&1
done
python3 - "$out" "$rounds" "$floor" <<'PY'
import json, statistics, sys
out, rounds, floor = sys.argv[1], int(sys.argv[2]), sys.argv[3]
ratios = []
for r in range(rounds):
    results = json.load(open(f"{out}/{r}.json"))["results"]
    mean = {("floor" if x["command"] == floor else "kzsysmon"): x["mean"] for x in results}
    median = {("floor" if x["command"] == floor else "kzsysmon"): x["median"] for x in results}
    ratios.append(median["kzsysmon"] / median["floor"])
    print(f"round {r}: floor {mean['floor'] * 1e3:.3f} ms (median {median['floor'] * 1e3:.3f}), "
          f"kzsysmon {mean['kzsysmon'] * 1e3:.3f} ms (median {median['kzsysmon'] * 1e3:.3f}), ratio {ratios[-1]:.3f}")
print(f"kzsysmon processes --json / minimal listing: median ratio {statistics.median(ratios):.3f} over {rounds} rounds")
PY
