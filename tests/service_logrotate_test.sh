#!/usr/bin/env bash
# The package's logrotate rule, run by the real logrotate against a log that a writer
# keeps open in append mode all along (as the service does): the old lines end up in
# the rotated file, the live file is emptied in place, and the writer's next line lands
# at its start, not after a hole the size of the old file.
#   service_logrotate_test.sh <path of the rule>
# Exit 77 = skipped (CTest SKIP_RETURN_CODE), with the reason on standard output.
set -u
rule=$1
command -v logrotate >/dev/null || { echo "SKIP: the logrotate program is missing"; exit 77; }
tmp=$(mktemp -d)
writer=
trap '[ -n "$writer" ] && kill "$writer" 2>/dev/null; rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

grep -q '^[[:space:]]*copytruncate$' "$rule" || fail "the rule does not copytruncate"
log=$tmp/trawlmeter.log
sed "s|/opt/trawlmeter/trawlmeter.log|$log|" "$rule" > "$tmp/rule"
grep -qF "$log {" "$tmp/rule" || fail "the rule does not name /opt/trawlmeter/trawlmeter.log"

# The writer: one open descriptor in append mode for its whole life.
mkfifo "$tmp/cmd"
(exec 3>>"$log"; while read -r line; do printf '%s\r\n' "$line" >&3; done < "$tmp/cmd") &
writer=$!
exec 4>"$tmp/cmd"
for i in $(seq 200); do echo "before rotation line $i" >&4; done
sleep 0.2
size_before=$(stat -c %s "$log")
[ "$size_before" -gt 0 ] || fail "the writer wrote nothing"

logrotate -f -s "$tmp/state" "$tmp/rule" || fail "logrotate refused the rule"
[ -f "$log.1" ] || fail "no rotated file"
[ "$(stat -c %s "$log.1")" = "$size_before" ] || fail "the rotated file lacks lines"
[ "$(stat -c %s "$log")" = 0 ] || fail "the live log was not emptied"

echo "after rotation" >&4
exec 4>&-
wait "$writer"; writer=
[ "$(tr -d '\r' < "$log")" = "after rotation" ] || fail "the next line did not land at the start: $(od -c "$log" | head -3)"
echo "rotated in place; the writer goes on at the start of the emptied file"
exit 0
