#!/usr/bin/env bash
# Bounded fuzzing with libFuzzer (clang): builds each fuzz target from the few sources it
# needs into its own folder, then runs the targets one after the other, sharing a fixed
# time budget. Called by scripts/test.sh.
#   scripts/fuzz.sh [total seconds]     (default 80; TRAWL_FUZZ_SECONDS also works)
# Exits non-zero when a target finds a crash, a leak or undefined behaviour; the
# input that did it is kept in the target's folder (crash-*, leak-*).
set -euo pipefail
cd "$(dirname "$0")/.."
total=${1:-${TRAWL_FUZZ_SECONDS:-80}}
out=${TRAWL_FUZZ_BUILD_DIR:-build-fuzz}
cxx=${CXX_FUZZ:-clang++}
if ! command -v "$cxx" >/dev/null; then
  echo "fuzz: $cxx not found; run scripts/install-deps.sh test" >&2
  exit 1
fi
mkdir -p "$out"
flags=(-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
       -fno-omit-frame-pointer -I src -pthread)
targets=()

# fuzz_target NAME SOURCE... : builds the target (with the shared entry points of
# fuzz/FuzzSeedRunner.cpp) when it is missing or a source or any header under src/ or
# fuzz/ is newer than it, and queues it to run.
fuzz_target() {
  local name=$1; shift
  set -- "$@" fuzz/FuzzSeedRunner.cpp
  local bin="$out/$name"
  local stale=0
  [ -x "$bin" ] || stale=1
  for s in "$@"; do [ "$s" -nt "$bin" ] && stale=1; done
  ((stale)) || [ -z "$(find src fuzz -name '*.h' -newer "$bin" -print -quit)" ] || stale=1
  if ((stale)); then
    echo "fuzz: building $name"
    "$cxx" "${flags[@]}" "$@" -o "$bin"
  fi
  targets+=("$name")
}

# run_targets: each queued target gets an equal share of the budget (at least 10 s).
# Add new targets with fuzz_target above the run_targets line at the end.
run_targets() {
  local seconds=$((total / ${#targets[@]}))
  ((seconds >= 10)) || seconds=10
  local status=0 name dir
  for name in "${targets[@]}"; do
    dir="$out/$name.d"
    mkdir -p "$dir/corpus"
    echo "fuzz: running $name for ${seconds}s"
    if (cd "$dir" && TRAWL_FUZZ_WRITE_SEEDS=corpus UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
          ASAN_OPTIONS=detect_leaks=1 \
          "../$name" corpus -max_total_time="$seconds" -max_len=4096 -timeout=10 \
          -print_final_stats=1 2>"run.log"); then
      grep -E "stat::number_of_executed_units" "$dir/run.log" | tail -1 || true
    else
      echo "fuzz: $name failed; see $dir/run.log" >&2
      tail -40 "$dir/run.log" >&2
      status=1
    fi
  done
  return $status
}

fuzz_target accounting_handler_fuzz \
  fuzz/accounting_handler_fuzz.cpp \
  src/accounting/UnitPacketAccounting.cpp src/accounting/UnitProtocols.cpp \
  src/accounting/UnitProcessCycle.cpp src/accounting/UnitLists.cpp \
  src/accounting/UnitCustomTypes.cpp src/accounting/UnitWorkstationMacs.cpp \
  src/accounting/UnitWireSegments.cpp src/protocols/Ipv6Packet.cpp \
  src/accounting/UnitDnsAnswerNames.cpp src/accounting/UnitWorkstationNames.cpp \
  src/accounting/UnitFirstBytes.cpp src/accounting/UnitServerNames.cpp src/accounting/UnitWireNames.cpp \
  src/protocols/TlsClientHello.cpp src/protocols/QuicInitial.cpp src/protocols/DnsMessage.cpp \
  src/protocols/DhcpMessage.cpp src/common/IpAddress.cpp \
  src/common/UnitMisc.cpp src/common/Exceptions.cpp \
  src/platform/Clock.cpp src/platform/DateTime.cpp src/platform/System.cpp src/platform/FileUtil.cpp \
  -lcrypto

fuzz_target web_request_fuzz \
  fuzz/web_request_fuzz.cpp \
  src/web/WebRequest.cpp src/web/UnitDispatchConfig.cpp src/web/UnitDispatchWorkstations.cpp \
  src/storage/DbAccess.cpp src/settings/UnitTrawlSettings.cpp src/capture/UnitNetInterfaces.cpp \
  src/platform/Registry.cpp src/platform/RegistryTree.cpp \
  src/common/UnitMisc.cpp src/common/Exceptions.cpp \
  src/platform/Clock.cpp src/platform/DateTime.cpp src/platform/System.cpp src/platform/FileUtil.cpp -lsqlite3

fuzz_target web_guard_fuzz \
  fuzz/web_guard_fuzz.cpp \
  src/web/WebGuard.cpp src/web/WebAuth.cpp src/web/WebConnections.cpp \
  src/common/UnitMisc.cpp src/common/Exceptions.cpp \
  src/platform/Clock.cpp src/platform/DateTime.cpp src/platform/System.cpp src/platform/FileUtil.cpp \
  $(pkg-config --cflags --libs cpp-httplib) -lssl -lcrypto

fuzz_target registry_parse_fuzz \
  fuzz/registry_parse_fuzz.cpp \
  src/platform/RegistryTree.cpp

fuzz_target reports_filter_fuzz \
  fuzz/reports_filter_fuzz.cpp \
  src/web/UnitHtmlFilter.cpp src/web/UnitDwsMisc.cpp src/web/UnitReportFunctions.cpp \
  src/web/UnitReportChart.cpp src/web/UnitReportFormat.cpp src/web/UnitCsvExport.cpp \
  src/web/UnitReportNav.cpp src/web/UnitReportPaging.cpp src/storage/DbAccess.cpp \
  src/common/UnitMisc.cpp src/common/Exceptions.cpp \
  src/platform/Clock.cpp src/platform/DateTime.cpp src/platform/System.cpp src/platform/FileUtil.cpp \
  -I/usr/include/lua5.4 -llua5.4 -lsqlite3

fuzz_target tls_client_hello_fuzz \
  fuzz/tls_client_hello_fuzz.cpp \
  src/protocols/TlsClientHello.cpp

fuzz_target quic_initial_fuzz \
  fuzz/quic_initial_fuzz.cpp \
  src/protocols/QuicInitial.cpp src/protocols/TlsClientHello.cpp \
  -lcrypto

fuzz_target dns_message_fuzz \
  fuzz/dns_message_fuzz.cpp \
  src/protocols/DnsMessage.cpp src/common/IpAddress.cpp \
  src/common/UnitMisc.cpp src/common/Exceptions.cpp \
  src/platform/Clock.cpp src/platform/DateTime.cpp src/platform/System.cpp src/platform/FileUtil.cpp

fuzz_target dhcp_message_fuzz \
  fuzz/dhcp_message_fuzz.cpp \
  src/protocols/DhcpMessage.cpp src/common/IpAddress.cpp \
  src/common/UnitMisc.cpp src/common/Exceptions.cpp \
  src/platform/Clock.cpp src/platform/DateTime.cpp src/platform/System.cpp src/platform/FileUtil.cpp

fuzz_target ipv6_packet_fuzz \
  fuzz/ipv6_packet_fuzz.cpp \
  src/protocols/Ipv6Packet.cpp src/common/IpAddress.cpp \
  src/common/UnitMisc.cpp src/common/Exceptions.cpp \
  src/platform/Clock.cpp src/platform/DateTime.cpp src/platform/System.cpp src/platform/FileUtil.cpp

# Keep this last: every fuzz_target above is built first, then they share the budget.
run_targets
