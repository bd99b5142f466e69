#!/usr/bin/env bash
# Installs the Debian packages Trawlmeter needs, by name, only those still missing.
#   scripts/install-deps.sh run     build and run the product
#   scripts/install-deps.sh test    also everything the tests use
#   scripts/install-deps.sh bench   also the tools the benchmarks compare against
set -euo pipefail

purpose=${1:-run}
packages=(build-essential cmake pkg-config libsqlite3-dev sqlite3 libpcap-dev liblua5.4-dev
          libcpp-httplib-dev libssl-dev qt6-base-dev libgtest-dev libgmock-dev libbenchmark-dev)
case "$purpose" in
  run) ;;
  test) packages+=(clang libclang-rt-14-dev tcpdump iproute2 curl xvfb xauth chromium openssl logrotate locales) ;;
  bench) packages+=(clang libclang-rt-14-dev tcpdump iproute2 curl darkstat time) ;;
  *) echo "usage: $0 run|test|bench" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
