#!/usr/bin/env bash
# The databases the build, the install and the package deliver. The build folder's
# trawlmeter.db is a live database (scripts/run.sh captures into it): a rebuild that
# remakes the empty database must keep it with its rows, and cmake --install and the
# Debian package must ship the empty database, never that one.
# Exit 77 = skipped (CTest SKIP_RETURN_CODE), with the reason on standard output.
set -u

build=${TRAWL_BUILD_DIR:?TRAWL_BUILD_DIR is not set}
staged=$build/trawlmeter.db
tmp=$(mktemp -d)
fail() { echo "FAIL: $*"; exit 1; }
skip() { echo "SKIP: $*"; exit 77; }
command -v sqlite3 >/dev/null || skip "the sqlite3 program is missing"
[ -f "$staged" ] || skip "$staged is not built"

# The build folder's database is put back as it was, whatever happens.
cp -p "$staged" "$tmp/staged.db"
restore() {
  cp -p "$tmp/staged.db" "$staged"
  rm -rf "$tmp"
}
trap restore EXIT

rows() {  # rows in the five tables of the database $1
  sqlite3 "$1" "SELECT (SELECT COUNT(*) FROM Users) + (SELECT COUNT(*) FROM Workstations) +
                       (SELECT COUNT(*) FROM Hosts) + (SELECT COUNT(*) FROM Connections) +
                       (SELECT COUNT(*) FROM Traffic)"
}

# What a run captured into the build folder.
sqlite3 "$staged" "INSERT INTO Hosts (Host_Name, IP_Address) VALUES ('captured-by-run', '10.9.9.9')" \
  || fail "the staged database cannot be written"

# A rebuild that remakes the empty database (as a change to the schema or to the tool
# does) keeps the staged one.
touch -d '2000-01-01' "$build/trawlmeter-empty.db"
cmake --build "$build" --target empty_database >"$tmp/build.log" 2>&1 || { cat "$tmp/build.log"; fail "the build failed"; }
grep -q "Making the empty database" "$tmp/build.log" || { cat "$tmp/build.log"; fail "the empty database was not remade"; }
[ "$(sqlite3 "$staged" "SELECT COUNT(*) FROM Hosts WHERE Host_Name='captured-by-run'")" = 1 ] \
  || fail "the rebuild replaced the staged database"
[ "$(rows "$build/trawlmeter-empty.db")" = 0 ] || fail "the remade empty database has rows"

# The installed tree: both files empty, owner and group only.
prefix=$tmp/prefix
cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1 || { cat "$tmp/install.log"; fail "cmake --install failed"; }
for f in trawlmeter-empty.db trawlmeter.db; do
  [ -f "$prefix/$f" ] || fail "$f is not installed"
  [ "$(rows "$prefix/$f")" = 0 ] || fail "the installed $f has rows"
  [ "$(stat -c %a "$prefix/$f")" = 640 ] || fail "the installed $f has mode $(stat -c %a "$prefix/$f"), not 640"
done

# The Debian package.
if ! command -v dpkg-deb >/dev/null; then
  echo "install ok; the package is not checked: dpkg-deb is missing"
  exit 0
fi
(cd "$build" && cpack -G DEB -B "$tmp/pkg" >"$tmp/cpack.log" 2>&1) || { cat "$tmp/cpack.log"; fail "cpack -G DEB failed"; }
deb=$(ls "$tmp"/pkg/trawlmeter_*.deb 2>/dev/null | head -1)
[ -n "$deb" ] || fail "no package made"
dpkg-deb -x "$deb" "$tmp/root"
[ -f "$tmp/root/opt/trawlmeter/trawlmeter-empty.db" ] || fail "the package lacks trawlmeter-empty.db"
[ "$(rows "$tmp/root/opt/trawlmeter/trawlmeter-empty.db")" = 0 ] || fail "the packaged empty database has rows"
[ -e "$tmp/root/opt/trawlmeter/trawlmeter.db" ] && fail "the package ships trawlmeter.db"
# The log's rotation rule comes with the package, as a conffile (an admin's edits stay).
grep -q 'copytruncate' "$tmp/root/etc/logrotate.d/trawlmeter" 2>/dev/null || fail "the package lacks /etc/logrotate.d/trawlmeter"
dpkg-deb -e "$deb" "$tmp/control"
grep -qx '/etc/logrotate.d/trawlmeter' "$tmp/control/conffiles" || fail "the logrotate rule is not a conffile"
echo "staged database kept; installed and packaged databases empty"
exit 0
