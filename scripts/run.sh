#!/usr/bin/env bash
# Installs what is missing, builds Trawlmeter and runs the service in the foreground:
# capture on the monitored interface, the SQLite database beside the executable, the web
# site on port 8040. Stop it with Ctrl+C.
#
# Settings go to build/registry.reg unless TRAWLMETER_REGISTRY names another file. On
# the first run, when no interface is configured yet, the interface of the default
# route is written there as the one to monitor (the built-in default takes the first
# interface with a private address, else simply the first one, which on some machines
# is an interface that is down). Capturing needs root: the script asks sudo for it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh run
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DTRAWL_BUILD_TESTS=OFF -DTRAWL_BUILD_BENCH=OFF >/dev/null
cmake --build build -j"$(nproc)"

export TRAWLMETER_REGISTRY=${TRAWLMETER_REGISTRY:-$PWD/build/registry.reg}
if [ ! -s "$TRAWLMETER_REGISTRY" ]; then
  iface=$(awk '$2 == "00000000" { print $1; exit }' /proc/net/route)
  if [ -n "$iface" ]; then
    mkdir -p "$(dirname "$TRAWLMETER_REGISTRY")"
    # Owner and group only, as the service makes it: the settings name the database.
    (umask 027; printf 'REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kettlewick\\Trawlmeter]\n"NetInterface"="%s"\n\n' \
      "$iface" > "$TRAWLMETER_REGISTRY")
    echo "Monitoring $iface (the interface of the default route); change it on the settings page."
  fi
fi

echo "Web site: http://127.0.0.1:8040/   log: build/trawlmeter.log   settings: $TRAWLMETER_REGISTRY"
if [ "$(id -u)" -ne 0 ]; then
  exec sudo TRAWLMETER_REGISTRY="$TRAWLMETER_REGISTRY" build/trawlmeter /svc
fi
exec build/trawlmeter /svc
