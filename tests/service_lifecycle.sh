#!/usr/bin/env bash
# End to end, as a user would: install, start, stop, restart and uninstall the real
# executable against a temporary registry with the local service manager, then run the
# service in the foreground and stop it with SIGTERM. The registry and the state file
# live in a temporary folder; the running service needs root to capture.
#   service_lifecycle.sh <path of trawlmeter>
set -uo pipefail
exe=$1
work=$(mktemp -d /tmp/trawl_e2e_XXXXXX)
trap 'TRAWLMETER_REGISTRY=$work/registry.reg TRAWLMETER_SERVICE_MANAGER=local "$exe" /stop >/dev/null 2>&1; rm -rf "$work"' EXIT
mkdir "$work/home"
export TRAWLMETER_REGISTRY=$work/registry.reg TRAWLMETER_HOME=$work/home/ TRAWLMETER_SERVICE_MANAGER=local LC_ALL=C
unset NOTIFY_SOCKET
log=$work/home/trawlmeter.log
state=$work/trawlmeter.state
failures=0
check() {  # check "what" command...
  local what=$1; shift
  if "$@"; then echo "ok   $what"; else echo "FAIL $what"; failures=$((failures + 1)); fi
}
# Waits (bounded, so a broken build cannot hang the run) for the state file to say $1.
wait_state() {
  for _ in $(seq 100); do
    [ -f "$state" ] && [ "$(cut -d' ' -f1 "$state")" = "$1" ] && return 0
    sleep 0.1
  done
  return 1
}
last_line() { tail -n 1 "$log" | tr -d '\r'; }

# The running service captures: that needs root. It stores into a copy of the
# delivered empty database.
# The test runs inside a namespace of its own (tests/support/in_capture_netns.sh) that
# names the interface to capture on.
if [ -z "${TRAWL_TEST_IFACE:-}" ]; then
  echo "SKIP: the service's lifecycle needs root (the running service opens a capture)"
  exit 77
fi
cp "$(dirname "$exe")/trawlmeter-empty.db" "$work/home/trawlmeter.db"
printf 'REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kettlewick\\Trawlmeter]\n"NetInterface"="%s"\n' "$TRAWL_TEST_IFACE" > "$TRAWLMETER_REGISTRY"

out=$("$exe" /stop 2>&1); rc=$?
check "stop when not installed: exit 0, no message" test "$rc:$out" = "0:"

out=$("$exe" /install /silent 2>&1); rc=$?
check "install /silent: exit 0, no message" test "$rc:$out" = "0:"
check "ImagePath is the quoted path and /svc" grep -qF "\"ImagePath\"=\"\\\"$exe\\\" /svc\"" "$TRAWLMETER_REGISTRY"
check "Description" grep -qF '"Description"="Internet traffic logging, analysis and reporting software."' "$TRAWLMETER_REGISTRY"
before=$(cat "$TRAWLMETER_REGISTRY")
out=$("$exe" -INSTALL 2>&1); rc=$?
check "second install: exit 0, silent, registration untouched" test "$rc:$out:$(cat "$TRAWLMETER_REGISTRY")" = "0::$before"

out=$("$exe" /Start 2>&1); rc=$?
check "start: exit 0, no message" test "$rc:$out" = "0:"
check "running once start returns (it waits up to 3 s)" test "$(cut -d' ' -f1 "$state")" = "Running"
check "log: banner first, no leading empty line" grep -q '^\[.*\] =*  *Trawlmeter Internet Reporting' <(head -n 1 "$log")
check "log: operating system line" grep -q "^\[.*\] Operating System: $(uname -s) " "$log"
check "log: start line" grep -q '^\[.*\] Trawlmeter 1.01 is starting...' "$log"
check "log lines end in CR LF" test "$(grep -c $'\r$' "$log")" = "$(wc -l < "$log")"
out=$("$exe" /start 2>&1); rc=$?
check "start while running: the refusal is shown" test "$rc:$out" = "0:Warning: The service could not be started. An instance of the service is already running."

out=$("$exe" /stop 2>&1); rc=$?
check "stop: exit 0, no message" test "$rc:$out" = "0:"
check "stopped" wait_state Stopped
check "log ends with the stop line" grep -q '\] Trawlmeter was stopped$' <(last_line)

"$exe" /start >/dev/null 2>&1
wait_state Running
"$exe" /stop >/dev/null 2>&1
wait_state Stopped
first_stop=$(grep -n 'Trawlmeter was stopped' "$log" | head -n 1 | cut -d: -f1)
check "second run: one empty line between the runs" test "$(tr -d '\r' < "$log" | grep -n '^$' | cut -d: -f1)" = "$((first_stop + 1))"
check "second run: banner after the empty line" grep -q 'Trawlmeter Internet Reporting' <(sed -n "$((first_stop + 2))p" "$log")
check "second run: ends with the stop line" grep -q '\] Trawlmeter was stopped$' <(last_line)

before=$(cat "$TRAWLMETER_REGISTRY")
out=$("$exe" /reset /start 2>&1)
check "reset and start together: start wins, settings untouched" test "$(cut -d' ' -f1 "$state"):$(cat "$TRAWLMETER_REGISTRY")" = "Running:$before"
"$exe" /stop >/dev/null 2>&1
wait_state Stopped

out=$("$exe" /uninstall /silent 2>&1); rc=$?
check "uninstall /silent: exit 0, no message, removed" test "$rc:$out" = "0:"
check "registration gone" bash -c "! grep -q 'Services\\\\Trawlmeter\\]' '$TRAWLMETER_REGISTRY'"
out=$("$exe" /uninstall 2>&1); rc=$?
check "second uninstall: exit 0, silent" test "$rc:$out" = "0:"
out=$("$exe" /start 2>&1); rc=$?
check "start when not installed: exit 0, no message" test "$rc:$out" = "0:"

out=$("$exe" /reset 2>&1); rc=$?
check "reset: exit 0, settings key gone" test "$rc:$out:$(grep -c 'Kettlewick\\Trawlmeter\]' "$TRAWLMETER_REGISTRY")" = "0::0"

# The service in the foreground, stopped by SIGTERM.
"$exe" /svc > "$work/svc.out" 2>&1 &
pid=$!
check "svc: reports running" wait_state Running
kill -TERM "$pid"
wait "$pid"; rc=$?
check "svc: SIGTERM stops it with exit 0 (sanitizers clean)" test "$rc" = "0"
check "svc: stop line last" grep -q '\] Trawlmeter was stopped$' <(last_line)
check "svc: state stopped" wait_state Stopped

# Closing the terminal of a service run by hand (SIGHUP) stops it as cleanly.
"$exe" /svc > "$work/svc.out" 2>&1 &
pid=$!
check "svc: running again" wait_state Running
kill -HUP "$pid"
wait "$pid"; rc=$?
check "svc: SIGHUP stops it with exit 0" test "$rc" = "0"
check "svc: SIGHUP writes the stop line last" grep -q '\] Trawlmeter was stopped$' <(last_line)
check "svc: SIGHUP leaves it stopped" wait_state Stopped

# A damaged registry: a clear error naming file and line; the file is left as it was.
printf 'REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE]\n"BindPort"=dword:nothex\n' > "$TRAWLMETER_REGISTRY"
out=$("$exe" /reset 2>&1); rc=$?
check "damaged registry: exit 1 with file and line" test "$rc:$out" = "1:The registry file '$TRAWLMETER_REGISTRY' is damaged at line 3: 'n' is not a hex digit"
check "damaged registry: untouched" grep -q 'nothex' "$TRAWLMETER_REGISTRY"
# The control switches say so too and fail (a package removal must not go on quietly).
for sw in /start /stop /uninstall /install; do
  out=$("$exe" "$sw" 2>&1); rc=$?
  check "damaged registry: $sw exits 1 naming file and line" test "$rc:$out" = "1:The registry file '$TRAWLMETER_REGISTRY' is damaged at line 3: 'n' is not a hex digit"
done
check "damaged registry: still untouched" grep -q 'nothex' "$TRAWLMETER_REGISTRY"

if [ "$failures" -ne 0 ]; then
  echo "--- log"; cat -A "$log"; echo "--- registry"; cat "$TRAWLMETER_REGISTRY"; echo "--- svc output"; cat "$work/svc.out"
  exit 1
fi
