#!/usr/bin/env python3
# How kzsysmon fares beside a volume whose daemon never answers: a fuseblk mount over a loop
# device, made inside a private mount namespace, whose daemon either never reads /dev/fuse
# ("silent") or answers INIT, then reads the statfs request and never answers it ("reads": an
# uninterruptible wait). Times `kzsysmon --json` twice, two scrapes of `kzsysmon serve` and its
# exit on SIGTERM, each step bounded (30 s for a report or a scrape, 20 s for the exit); at the
# end it closes the device, which aborts the connection, and unmounts.
# Run as root (needs losetup, /dev/fuse and curl), e.g. for the dev build:
#   sudo unshare -m --propagation private python3 scripts/stuck-fuseblk-mount.py \
#       build/dev/tools/kzsysmon/kzsysmon silent      # or: reads
# Its scratch files go to /tmp/sm_repro/w. Figures: docs/measurements.md, "Volumes".
import os, struct, subprocess, sys, time, threading, socket, signal
kz, mode = sys.argv[1], sys.argv[2]
work = "/tmp/sm_repro/w"; os.makedirs(work, exist_ok=True)
img = work + "/disk.img"; open(img, "wb").truncate(1 << 20)
loop = subprocess.check_output(["losetup", "-f", "--show", img]).decode().strip()
point = work + "/kzstuckblk"; os.makedirs(point, exist_ok=True)
fd = os.open("/dev/fuse", os.O_RDWR)
subprocess.check_call(["mount", "-i", "-t", "fuseblk", "-o", f"fd={fd},rootmode=40000,user_id=0,group_id=0", loop, point], pass_fds=[fd])
def daemon():
    while True:
        buf = os.read(fd, 1 << 21)
        ln, op, unique = struct.unpack_from("<IIQ", buf)
        if op == 26:  # INIT
            major, minor = struct.unpack_from("<II", buf, 40)
            body = struct.pack("<IIIIHHII", 7, min(minor, 31), 0, 0, 4, 3, 4096, 1) + bytes(64 - 28)
            os.write(fd, struct.pack("<IiQ", 16 + len(body), 0, unique) + body)
        else:
            print(f"  daemon read opcode {op} and will never answer", flush=True)
            return
if mode == "reads": threading.Thread(target=daemon, daemon=True).start()
def run(args, bound):
    t = time.monotonic()
    try:
        p = subprocess.run([kz] + args, capture_output=True, timeout=bound)
        return time.monotonic() - t, p.returncode, p.stdout
    except subprocess.TimeoutExpired:
        return None, None, b""
try:
    for i in (1, 2):
        took, rc, out = run(["--json"], 30)
        print(f"  kzsysmon --json #{i}: " + (f"{took:.2f} s, exit {rc}, fuseblk listed: {b'kzstuckblk' in out}" if took is not None else "still running after 30 s (killed)"), flush=True)
    s = socket.socket(); s.bind(("127.0.0.1", 0)); port = s.getsockname()[1]; s.close()
    srv = subprocess.Popen([kz, "serve", "--listen", f"127.0.0.1:{port}"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(1.5)
    for i in (1, 2):
        t = time.monotonic()
        c = subprocess.run(["curl", "-s", "-m", "30", "-o", "/dev/null", "-w", "%{http_code}", f"http://127.0.0.1:{port}/metrics"], capture_output=True)
        print(f"  GET /metrics #{i}: HTTP {c.stdout.decode() or '-'} after {time.monotonic() - t:.2f} s", flush=True)
    t = time.monotonic(); srv.send_signal(signal.SIGTERM)
    try:
        srv.wait(20); print(f"  serve ended {time.monotonic() - t:.2f} s after SIGTERM, status {srv.returncode}", flush=True)
    except subprocess.TimeoutExpired:
        print("  serve still running 20 s after SIGTERM", flush=True)
finally:
    os.close(fd)  # the only holder of the device: closing it aborts the connection
    subprocess.call(["umount", "-l", point])
    time.sleep(0.5)
    subprocess.call(["losetup", "-d", loop])
    try: srv.wait(10); print(f"  (after the abort, serve status {srv.returncode})")
    except Exception: pass
