#!/usr/bin/env bash
# The CPU time `kzsysmon top` uses beside Debian's htop, both full-screen at a 1 s refresh with
# a few thousand more processes than the machine runs by itself. Each runs in a terminal of its
# own (a tmux server of this script's, both windows the same size, so both draw as many rows);
# they run side by side over the same window of time, so the machine's noise falls on both, and
# each one's user + system time is read from /proc/PID/stat at the start and end of the window
# (after a warm-up). Rounds swap which one starts first; each round's ratio is printed, then
# their median.
# htop is needed for this measurement only (apt-get install htop).
# Usage: bench/top_vs_htop.sh [build directory, default build/release] [seconds, default 60]
#                             [extra processes, default 2000] [rounds, default 3]
set -euo pipefail
build=${1:-build/release}
seconds=${2:-60}
extra=${3:-2000}
rounds=${4:-3}
kzsysmon="$build/tools/kzsysmon/kzsysmon"
command -v htop >/dev/null || { echo "htop is not installed (apt-get install htop)" >&2; exit 1; }
command -v tmux >/dev/null || { echo "tmux is not installed" >&2; exit 1; }
[ -x "$kzsysmon" ] || { echo "no $kzsysmon: build the release preset first" >&2; exit 1; }
kzsysmon=$(realpath "$kzsysmon")

work=$(mktemp -d)
sleepers=()
sockets=()
cleanup() {
    for s in "${sockets[@]}"; do tmux -L "$s" kill-server 2>/dev/null || true; done
    [ ${#sleepers[@]} -gt 0 ] && kill "${sleepers[@]}" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# The extra processes: sleepers, one thread each.
for ((i = 0; i < extra; i++)); do
    sleep 100000 &
    sleepers+=($!)
done
echo "processes now: $(find /proc -maxdepth 1 -name "[0-9]*" 2>/dev/null | wc -l) (+$extra sleepers)"

ticks=$(getconf CLK_TCK)
# utime + stime of a process, in clock ticks (the fields after the name in parentheses).
cputicks() { awk '{ sub(/.*\) /, ""); print $12 + $13 }' "/proc/$1/stat"; }

# Starts `command` in a 200x50 terminal of its own; prints its pid once it runs.
start() {
    local name=$1 command=$2
    sockets+=("$name")
    # HOME: htop's default settings, not a saved configuration.
    env -u TMUX HOME="$work" tmux -f /dev/null -L "$name" new-session -d -s v -x 200 -y 50 \
        "sh -c 'echo \$\$ > $work/$name.pid; exec $command'"
    for ((w = 0; w < 100; w++)); do [ -s "$work/$name.pid" ] && break; sleep 0.1; done
    cat "$work/$name.pid"
}

ratios=()
for ((round = 0; round < rounds; round++)); do
    rm -f "$work"/*.pid
    h="kzbench-htop-$$-$round" k="kzbench-top-$$-$round"
    if ((round % 2 == 0)); then
        hp=$(start "$h" "htop -d 10"); kp=$(start "$k" "$kzsysmon top --interval 1")
    else
        kp=$(start "$k" "$kzsysmon top --interval 1"); hp=$(start "$h" "htop -d 10")
    fi
    sleep 5  # warm-up: both have sampled every process at least once
    h0=$(cputicks "$hp") k0=$(cputicks "$kp")
    sleep "$seconds"
    h1=$(cputicks "$hp") k1=$(cputicks "$kp")
    tmux -L "$h" kill-server; tmux -L "$k" kill-server
    kill "$hp" "$kp" 2>/dev/null || true  # should the hangup not have ended them
    ratio=$(awk -v k=$((k1 - k0)) -v h=$((h1 - h0)) 'BEGIN { printf "%.3f", h ? k / h : 0 }')
    ratios+=("$ratio")
    awk -v k=$((k1 - k0)) -v h=$((h1 - h0)) -v t="$ticks" -v s="$seconds" -v r="$round" -v q="$ratio" \
        'BEGIN { printf "round %d: over %d s htop %.2f s CPU, kzsysmon top %.2f s CPU, ratio %s\n", r, s, h / t, k / t, q }'
done
printf '%s\n' "${ratios[@]}" | sort -n | awk '{ a[NR] = $1 } END { printf "kzsysmon top / htop CPU time: median ratio %s over %d rounds\n", a[int((NR + 1) / 2)], NR }'
