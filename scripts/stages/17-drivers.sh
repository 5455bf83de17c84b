#!/usr/bin/env bash
# talvo_cmd on the kernel's own serial drivers: an emulated PC with 16550 UARTs, an
# FTDI USB adapter and a USB CDC-ACM line, the simulated phones on this machine's
# pseudo-terminals and, for the ACM line, inside the PC (tests/drivers/run.sh). Uses
# the talvo_cmd and phone of the Linux stage's build/, brought up to date: the PC
# needs both linked statically.
# Needs: build tests drivers   (the package lists of scripts/deps/ that it uses)
set -euo pipefail
if [ ! -f build/CMakeCache.txt ]; then
  cmake --preset linux >/dev/null
fi
cmake --build build -j"$(nproc)" --target talvo_cmd talvo_phone_sim >/dev/null
bash tests/drivers/run.sh build
