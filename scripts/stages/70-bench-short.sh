#!/usr/bin/env bash
# The benchmark in its short mode: a few runs of each measurement, so that it keeps
# working. The figures are printed but not judged (this machine is shared and noisy);
# the stage fails only when the benchmark itself breaks.
# Needs: build bench network   (the package lists of scripts/deps/ that it uses)
set -euo pipefail
bench/run --short --werror
