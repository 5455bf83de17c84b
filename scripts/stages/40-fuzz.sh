#!/usr/bin/env bash
# A minute of coverage-guided fuzzing for each harness: the data-file path and the
# answer path, with their invariants checked on every input (fuzz/run-long).
# Needs: build fuzz   (the package lists of scripts/deps/ that it uses)
set -euo pipefail
fuzz/run-long 60
