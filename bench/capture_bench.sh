#!/usr/bin/env bash
# Capture benchmark: generates two office capture files with the project's generator
# (5 million packets with about 1,000 connections open at once, 2 million with about
# 100,000) and, on each, times one run of
#   tcpdump -r FILE -w /dev/null
#   darkstat -r FILE --no-daemon --no-dns -l 192.168.1.0/255.255.255.0
#   trawlmeter /replay FILE /localnet 192.168.1.0/24 /nodns   (into a fresh database)
# printing seconds, packets per second and peak memory, and the ratios replay/tcpdump
# (time; at most 1 is the target) and darkstat/replay (at least 2 is the target).
#
#   bench/capture_bench.sh [WORKDIR]
# Environment: BUILD (Release build folder, default build-bench), TRAWLMETER (the
# executable to time, default $BUILD/trawlmeter), PACKETS_A/OPEN_A and PACKETS_B/OPEN_B
# (file sizes), KEEP=1 keeps the generated files.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh bench

build=${BUILD:-build-bench}
work=${1:-$(mktemp -d /tmp/trawl_bench_XXXXXX)}
mkdir -p "$work"
# A folder configured already keeps its options (it may be a Release build with tests).
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTRAWL_BUILD_TESTS=OFF -DTRAWL_SANITIZE=OFF >/dev/null
fi
cmake --build "$build" -j2 --target capture_gen trawlpacket empty_database >/dev/null
exe=${TRAWLMETER:-}
if [ -z "$exe" ]; then
  cmake --build "$build" -j2 --target trawlmeter >/dev/null
  exe=$build/trawlmeter
fi
gen=$build/bench/capture_gen
stage=$(cd "$(dirname "$exe")" && pwd)

files=("office_a.pcap ${PACKETS_A:-5000000} ${OPEN_A:-1000}" "office_b.pcap ${PACKETS_B:-2000000} ${OPEN_B:-100000}")

# run NAME COMMAND...: one timed run; prints "seconds peak_kb" into $work/NAME.time.
run() {
  local name=$1
  shift
  /usr/bin/time -f "%e %M" -o "$work/$name.time" "$@" >"$work/$name.out" 2>"$work/$name.err" || {
    echo "$name failed:" >&2
    tail -5 "$work/$name.err" >&2
    return 1
  }
}

printf '%-12s %-9s %10s %10s %14s %10s\n' file tool packets seconds packets/s peak_MB
for entry in "${files[@]}"; do
  read -r name packets open <<<"$entry"
  file=$work/$name
  [ -s "$file" ] || "$gen" office "$file" --packets "$packets" --open "$open" --seed 7
  # Read once so every tool starts with the file in the page cache.
  cat "$file" >/dev/null

  run "$name.tcpdump" tcpdump -r "$file" -w /dev/null
  run "$name.darkstat" darkstat -r "$file" --no-daemon --no-dns -l 192.168.1.0/255.255.255.0 -p 16671 -b 127.0.0.1

  home=$work/home_${name%.pcap}
  rm -rf "$home"
  mkdir -p "$home"
  cp "$stage/trawlmeter-empty.db" "$home/trawlmeter.db"
  # Default settings in a registry file of its own; the packet library is found in the
  # executable's folder.
  run "$name.replay" env TRAWLMETER_HOME="$home/" TRAWLMETER_REGISTRY="$home/registry.reg" \
    "$exe" /replay "$file" /localnet 192.168.1.0/24 /nodns

  declare -A secs mem
  for tool in tcpdump darkstat replay; do
    read -r s kb <"$work/$name.$tool.time"
    secs[$tool]=$s
    mem[$tool]=$kb
    awk -v f="$name" -v t="$tool" -v p="$packets" -v s="$s" -v kb="$kb" \
      'BEGIN { printf "%-12s %-9s %10d %10.2f %14.0f %10.1f\n", f, t, p, s, (s > 0 ? p / s : 0), kb / 1024 }'
  done
  awk -v r="${secs[replay]}" -v t="${secs[tcpdump]}" -v d="${secs[darkstat]}" -v f="$name" \
    'BEGIN { printf "%-12s replay/tcpdump time %.2f (target <= 1), darkstat/replay time %.2f (target >= 2)\n", f, r / t, d / r }'
  echo "  replay: $(cat "$work/$name.replay.out")"
  unset secs mem
done

if [ "${KEEP:-0}" != 1 ]; then
  rm -f "$work"/office_*.pcap
  rm -rf "$work"/home_*
fi
echo "Details in $work"
