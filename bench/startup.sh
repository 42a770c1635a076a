#!/usr/bin/env bash
# kzsysmon's whole-process cost against bare floors that link nothing but the C++ runtime:
#   kzsysmon processes --json   beside bench/minimal_listing (reads /proc itself, prints the same JSON)
#   kzsysmon --help             beside bench/minimal_help (prints a text of the same length)
# hyperfine runs each pair in several rounds, the order swapped every round, so that the machine's
# noise falls on both; each round's ratio of CPU time (user + system, mean per run) and of wall
# time (median) is printed, and their medians last.
# Usage: bench/startup.sh [build directory, default build/release] [rounds, default 7]
set -euo pipefail
build=${1:-build/release}
rounds=${2:-7}
command -v hyperfine >/dev/null || { echo "hyperfine is not installed (scripts/install-deps.sh)" >&2; exit 1; }
for program in "$build/bench/minimal_listing" "$build/bench/minimal_help" "$build/tools/kzsysmon/kzsysmon"; do
    [ -x "$program" ] || { echo "no $program: build the release preset first" >&2; exit 1; }
done
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
pairs=("processes|$build/bench/minimal_listing|$build/tools/kzsysmon/kzsysmon processes --json"
       "help|$build/bench/minimal_help|$build/tools/kzsysmon/kzsysmon --help")
for pair in "${pairs[@]}"; do
    IFS='|' read -r name floor command <<<"$pair"
    for ((round = 0; round < rounds; round++)); do
        if ((round % 2 == 0)); then first=$floor second=$command; else first=$command second=$floor; fi
        hyperfine -N --warmup 20 --runs 200 --export-json "$out/$name-$round.json" "$first" "$second" >/dev/null 2>&1
    done
    python3 - "$out" "$name" "$rounds" "$floor" "$command" <<'PY'
import json, statistics, sys
out, name, rounds, floor, command = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5]
cpu, wall = [], []
for r in range(rounds):
    results = {x["command"]: x for x in json.load(open(f"{out}/{name}-{r}.json"))["results"]}
    f, k = results[floor], results[command]
    cpu.append((k["user"] + k["system"]) / (f["user"] + f["system"]))
    wall.append(k["median"] / f["median"])
    print(f"{name} round {r}: floor CPU {(f['user'] + f['system']) * 1e3:.3f} ms, kzsysmon CPU "
          f"{(k['user'] + k['system']) * 1e3:.3f} ms, CPU ratio {cpu[-1]:.3f}, wall ratio {wall[-1]:.3f}")
print(f"{command} / {floor.rsplit('/', 1)[-1]}: median CPU ratio {statistics.median(cpu):.3f}, "
      f"median wall ratio {statistics.median(wall):.3f} over {rounds} rounds")
PY
done
