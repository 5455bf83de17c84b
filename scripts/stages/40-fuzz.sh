#!/usr/bin/env bash
# A minute of coverage-guided fuzzing for each harness: the data-file path, the
# answer path and the telnet decoder of network ports, with their invariants checked
# on every input (fuzz/run-long).
# Needs: build fuzz   (the package lists of scripts/deps/ that it uses)
set -euo pipefail
fuzz/run-long 60
