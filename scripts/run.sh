#!/usr/bin/env bash
# Installs what is missing, builds Trawlmeter and runs the service in the foreground:
# capture on the default interface, the SQLite database beside the executable, the web
# site on port 8040. Stop it with Ctrl+C. Settings go to build/registry.reg unless
# TRAWLMETER_REGISTRY names another file.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh run
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DTRAWL_BUILD_TESTS=OFF -DTRAWL_BUILD_BENCH=OFF >/dev/null
cmake --build build -j"$(nproc)"
export TRAWLMETER_REGISTRY=${TRAWLMETER_REGISTRY:-$PWD/build/registry.reg}
echo "Web site: http://127.0.0.1:8040/   log: build/trawlmeter.log   settings: $TRAWLMETER_REGISTRY"
exec build/trawlmeter /svc
