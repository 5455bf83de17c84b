#!/usr/bin/env bash
# The Linux build: unit tests and end-to-end runs against the simulated phone.
# Needs: build tests   (the package lists of scripts/deps/ that it uses)
set -euo pipefail
cmake --preset linux >/dev/null
cmake --build build -j"$(nproc)"
scripts/run-ctest build
