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
  prometheus
  # the exporter's TLS tests: a certificate authority made on the spot, and a TLS client
  openssl curl
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
