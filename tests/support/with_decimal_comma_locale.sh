#!/usr/bin/env bash
# Runs a command under a locale that writes numbers with a decimal comma (German),
# compiled into a temporary folder so the machine needs no generated locales, only the
# locale sources of Debian's "locales" package.
#   with_decimal_comma_locale.sh <command> [args...]
# Exit 77 = skipped (CTest SKIP_RETURN_CODE), with the reason on standard output.
set -u
command -v localedef >/dev/null || { echo "SKIP: localedef is missing"; exit 77; }
[ -f /usr/share/i18n/locales/de_DE ] || { echo "SKIP: the de_DE locale source is missing (package locales)"; exit 77; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
# localedef warns about details of the source and may exit 1 while still writing the
# locale; the locale's presence is what counts.
localedef -i de_DE -f UTF-8 "$dir/de_DE.UTF-8" >/dev/null 2>&1
[ -f "$dir/de_DE.UTF-8/LC_NUMERIC" ] || { echo "SKIP: localedef could not build de_DE.UTF-8"; exit 77; }
# glibc keeps the LOCPATH list it parsed for the life of the process; the leak checker
# of the sanitizer builds must not count that against the command.
printf 'leak:__argz_add_sep\n' > "$dir/lsan.supp"
# Set for the command only: this shell would complain that it cannot switch itself.
env LOCPATH="$dir" LC_ALL=de_DE.UTF-8 LANG=de_DE.UTF-8 \
    LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$dir/lsan.supp" "$@"
