#!/usr/bin/env bash
# talvo_cmd on ports of the network: rfc2217:// and socket:// through ser2net and
# through pyserial's RFC 2217 server, both on the loopback in front of the simulated
# phone (tests/network/run.sh); with the Windows build of the stage before, the same
# servers are reached from talvo_cmd.exe under Wine. ser2net runs only with the
# configuration that the test writes, in the foreground, and ends with it. All of it
# runs in a network namespace of its own (tests/network/in_own_network.sh), where no
# other network can be reached.
# Needs: build tests network windows   (the package lists of scripts/deps/ that it uses)
set -euo pipefail
jobs=$(nproc)
[ "$jobs" -gt 2 ] && jobs=2
if [ ! -f build/CMakeCache.txt ]; then
  cmake --preset linux >/dev/null
fi
cmake --build build -j"$jobs" --target talvo_cmd talvo_phone_sim >/dev/null
if [ ! -f build-win/CMakeCache.txt ]; then
  cmake --preset windows >/dev/null
fi
cmake --build build-win -j"$jobs" --target talvo_cmd >/dev/null
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(-r)
unshare "${as_root[@]}" -n -- bash tests/network/in_own_network.sh \
  bash tests/network/run.sh build build-win
