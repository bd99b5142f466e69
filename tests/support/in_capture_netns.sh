#!/usr/bin/env bash
# Runs a command inside a network namespace made for it, where one end of a veth pair,
# "trawl0" (10.77.0.1/24), gives the service something to capture on: the machine's own
# interfaces differ from one host to the next, and the default choice may be one that
# is down. The command learns the interface's name from TRAWL_TEST_IFACE. Without root
# (or without iproute2) it runs the command as it is, with TRAWL_TEST_IFACE unset, and
# the command decides whether to skip. The namespace is removed afterwards.
#   in_capture_netns.sh COMMAND [ARGS...]
set -u
if [ "$(id -u)" -ne 0 ] || ! command -v ip >/dev/null; then
  exec "$@"
fi
ns=trawl_cap_$$
cleanup() { ip netns del "$ns" 2>/dev/null; }
trap cleanup EXIT
ip netns add "$ns" || exec "$@"
ip -n "$ns" link set lo up
ip -n "$ns" link add trawl0 type veth peer name trawl1
ip -n "$ns" addr add 10.77.0.1/24 dev trawl0
ip -n "$ns" link set trawl0 up
ip -n "$ns" link set trawl1 up
TRAWL_TEST_IFACE=trawl0 ip netns exec "$ns" "$@"
