#!/usr/bin/env bash
# kzsysmon's whole-process cost against bare floors that link nothing but the C++ runtime:
#   kzsysmon processes --json   beside bench/minimal_listing (reads /proc itself, prints the same JSON)
#   kzsysmon --help             beside bench/minimal_help (prints a text of the same length)
# A pair timer: each round runs the floor and the command alternately, one after the other
# (floor first in every other pair), so that whatever the machine does meanwhile falls on both;
# each run's CPU time (user + system) is the kernel's account of that child (wait4), its wall
# time from spawn to exit. Each round prints the ratio of the summed CPU times and of the median
# wall times; the medians over the rounds come last.
# Usage: bench/startup.sh [build directory, default build/release] [rounds, default 7] [pairs per round, default 300]
set -euo pipefail
build=${1:-build/release}
rounds=${2:-7}
pairs=${3:-300}
for program in "$build/bench/minimal_listing" "$build/bench/minimal_help" "$build/tools/kzsysmon/kzsysmon"; do
    [ -x "$program" ] || { echo "no $program: build the release preset first" >&2; exit 1; }
done
exec python3 - "$build" "$rounds" "$pairs" <<'PY'
import os, statistics, sys, time
build, rounds, pairs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
tool = f"{build}/tools/kzsysmon/kzsysmon"
comparisons = [("processes", [f"{build}/bench/minimal_listing"], [tool, "processes", "--json"]),
               ("help", [f"{build}/bench/minimal_help"], [tool, "--help"])]
null = os.open(os.devnull, os.O_WRONLY)

def run(argv):
    start = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=[(os.POSIX_SPAWN_DUP2, null, 1)])
    _, status, usage = os.wait4(pid, 0)
    wall = time.perf_counter() - start
    if not os.WIFEXITED(status) or os.WEXITSTATUS(status) != 0:
        sys.exit(f"{' '.join(argv)} failed with status {status}")
    return usage.ru_utime + usage.ru_stime, wall

for name, floor, command in comparisons:
    for _ in range(20):  # warm the page cache and the CPU's clock
        run(floor), run(command)
    cpu_ratios, wall_ratios = [], []
    for r in range(rounds):
        fc, fw, kc, kw = [], [], [], []
        processes = sum(1 for entry in os.listdir("/proc") if entry.isdigit())  # the listing's size
        for i in range(pairs):
            if i % 2 == 0:
                a, b = run(floor), run(command)
            else:
                b, a = run(command), run(floor)
            fc.append(a[0]); fw.append(a[1]); kc.append(b[0]); kw.append(b[1])
        cpu_ratios.append(sum(kc) / sum(fc))
        wall_ratios.append(statistics.median(kw) / statistics.median(fw))
        print(f"{name} round {r} ({processes} processes at its start): floor CPU {sum(fc) / pairs * 1e3:.3f} ms, kzsysmon CPU {sum(kc) / pairs * 1e3:.3f} ms, "
              f"CPU ratio {cpu_ratios[-1]:.3f}, wall ratio {wall_ratios[-1]:.3f}", flush=True)
    print(f"{' '.join(command)} / {os.path.basename(floor[0])}: median CPU ratio {statistics.median(cpu_ratios):.3f} "
          f"(rounds {min(cpu_ratios):.3f}-{max(cpu_ratios):.3f}), median wall ratio {statistics.median(wall_ratios):.3f} "
          f"over {rounds} rounds of {pairs} pairs", flush=True)
PY
