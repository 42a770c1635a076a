#!/usr/bin/env bash
# Installs everything the project needs to build, test and benchmark, from Debian's packages.
# Run as root (or through sudo) on Debian 12 or later.
set -euo pipefail

if [ "$(id -u)" -ne 0 ]; then
  exec sudo -E "$0" "$@"
fi

packages=(
  # build
  cmake ninja-build g++ clang pkg-config
  # tests, benchmarks, fuzzing runtime
  libgtest-dev libgmock-dev googletest libbenchmark-dev libclang-rt-14-dev
  # bench/startup.sh: whole-process timing of kzsysmon against a bare listing program
  hyperfine
  # library and tool dependencies
  libplist-dev nlohmann-json3-dev libcli11-dev libnl-3-dev libnl-route-3-dev libnl-genl-3-dev libpcre2-dev libblkid-dev nettle-dev
  # kzsysmon top: the full-screen terminal view (ncurses, wide-character build)
  libncurses-dev
  # kzsysmon serve: the Prometheus client library (its core: metric families, text format)
  prometheus-cpp-dev zlib1g-dev
  # kzsysmon serve: the event-driven HTTP server (TLS through GnuTLS), the web config's YAML,
  # bcrypt for its basic-auth passwords
  libmicrohttpd-dev libgnutls28-dev libyaml-cpp-dev libcrypt-dev
  # identifier databases and the disk-health tool the Linux backend reads at run time
  pci.ids usb.ids smartmontools
  # the live tests compare the PCI names with what lspci shows
  pciutils
  # kzsysmon top's live tests drive it in a terminal of tmux's
  tmux
  # the exporter's live tests: a real Prometheus server scrapes kzsysmon serve; promtool lints its output
  # and checks and tests the fleet's alerting and recording rules (monitoring/)
  prometheus
  # the exporter's TLS tests: a certificate authority made on the spot, and a TLS client
  openssl curl
  # the dashboard: npm (with Node.js) installs its chart library, locked, for the build; headless
  # Chromium runs its browser test; systemd-analyze verifies the installed service unit
  nodejs chromium systemd
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# Debian's npm is a package of its own; a Node.js built elsewhere brings its own npm.
command -v npm >/dev/null 2>&1 || missing+=(npm)
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The dashboard's npm packages at the versions and integrity hashes package-lock.json pins, into
# tools/kzsysmon/serve/dashboard/node_modules (read by the build, which embeds uPlot, and by the
# browser test, which drives Chromium with playwright-core). No install scripts run.
dashboard="$(cd "$(dirname "$0")/.." && pwd)/tools/kzsysmon/serve/dashboard"
(cd "$dashboard" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
