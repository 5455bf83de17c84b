#!/usr/bin/env bash
# Runs a command inside the network namespace that the caller made for it
# (scripts/stages/25-network.sh: `unshare -n`, or `unshare -r -n` for an ordinary
# user): the loopback up, and a veth pair of which one end holds the documentation
# addresses 192.0.2.1/32 and 2001:db8::1/128. Nothing leads out of the namespace: its
# only routes are the loopback's and those two hosts'. ser2net (gensio) looks up its
# accepters' addresses with AI_ADDRCONFIG, which finds none while only loopback
# addresses exist: the documentation addresses are there for that alone.
#
# Usage: unshare -n -- tests/network/in_own_network.sh <command> [<argument>...]
set -euo pipefail
if [ "$(ip -o link show | grep -c .)" != 1 ]; then
    echo "in_own_network.sh: not in a network namespace of its own (unshare -n first)" >&2
    exit 1
fi
ip link set lo up
ip link add talvo0 type veth peer name talvo1
ip address add 192.0.2.1/32 dev talvo0
ip -6 address add 2001:db8::1/128 dev talvo0 nodad
ip link set talvo0 up
ip link set talvo1 up
exec "$@"
