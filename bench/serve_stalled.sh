#!/usr/bin/env bash
# Scrapes of `kzsysmon serve` beside stalled clients: STALLED connections that each sent a
# partial request line and then nothing, spread over source addresses 127.0.1.x (100 each, under
# the server's per-client limit), every one the server closes (its head time, 10 s) opened again
# at once; meanwhile a scrape from 127.0.0.2 on a fresh connection every 100 ms for SECONDS. The
# clients run in a process of their own, as they would on another host, with RLIMIT_NOFILE
# raised for their descriptors. Prints the scrapes' median, 90th percentile and slowest time, the
# failed ones (no whole 200 answer within 10 s) and the stalled connections reopened.
# Usage: bench/serve_stalled.sh [build directory, default build/release] [stalled, default 2000] [seconds, default 30]
set -euo pipefail
build=${1:-build/release}
stalled=${2:-2000}
seconds=${3:-30}
kzsysmon="$build/tools/kzsysmon/kzsysmon"
[ -x "$kzsysmon" ] || { echo "no $kzsysmon: build the release preset first" >&2; exit 1; }
out=$(mktemp)
"$kzsysmon" serve --listen 127.0.0.1:0 --no-collector.smart >"$out" &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -f "$out"' EXIT
for _ in $(seq 100); do grep -q serving "$out" && break; sleep 0.1; done
port=$(sed -n 's|.*:\([0-9]*\)/metrics|\1|p' "$out")
python3 - "$port" "$stalled" "$seconds" <<'PY'
import resource, select, socket, sys, time
port, count, seconds = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
def stall(i):
    s = socket.socket()
    s.bind(("127.0.1.%d" % (1 + i // 100), 0))
    s.connect(("127.0.0.1", port))
    s.send(b"GET /metr")
    return s
held = [stall(i) for i in range(count)]
poller, index = select.poll(), {}
for i, s in enumerate(held):
    poller.register(s, select.POLLIN | select.POLLRDHUP)
    index[s.fileno()] = i
times, failed, reopened, start = [], 0, 0, time.time()
while time.time() - start < seconds:
    for fd, _ in poller.poll(0):  # closed by the server: opened again
        i = index.pop(fd)
        poller.unregister(fd)
        held[i].close()
        held[i] = stall(i)
        index[held[i].fileno()] = i
        poller.register(held[i], select.POLLIN | select.POLLRDHUP)
        reopened += 1
    began = time.time()
    answer = b""
    try:
        c = socket.socket()
        c.bind(("127.0.0.2", 0))
        c.settimeout(10)
        c.connect(("127.0.0.1", port))
        c.sendall(b"GET /metrics HTTP/1.1\r\nHost: x\r\nAccept-Encoding: gzip\r\nConnection: close\r\n\r\n")
        while chunk := c.recv(65536):
            answer += chunk
        c.close()
    except OSError:
        pass
    failed += 0 if answer.startswith(b"HTTP/1.1 200") else 1
    times.append((time.time() - began) * 1000)
    time.sleep(0.1)
times.sort()
print(f"stalled {count}: {len(times)} scrapes, {failed} failed, median {times[len(times) // 2]:.1f} ms, "
      f"p90 {times[int(len(times) * 0.9)]:.1f} ms, slowest {times[-1]:.1f} ms; {reopened} stalled connections reopened")
PY
