#!/usr/bin/env bash
# The race of a host with a change in place, measured in full: 30 rounds each of rekey and vacuum on
# a store of 200,000 entries, the host opening 0-0.5 s after the change started. Each round counts
# the entries the host's AddClientLog took, those in the store afterwards, and those with a line;
# none may be neither, and the store must open with exactly one of its two keys. Runs the CTest test
# WriteCommands.AHostThatOpensDuringAChangeInPlaceLosesNothing with the full figures.
#   scripts/race.sh [BUILD_DIR]   (default build/, built with the tests)
#   LOGDB_RACE_ROUNDS, LOGDB_RACE_ENTRIES and LOGDB_RACE_DELAY_US (the latest start of the host, in
#   microseconds after the change's) change the figures.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
[ -f "$build/CMakeCache.txt" ] || cmake --preset default -B "$build" >/dev/null
cmake --build "$build" --target logdb_cli_tests logdb_cli claim_host -j"${JOBS:-5}" >/dev/null
LOGDB_RACE_ROUNDS=${LOGDB_RACE_ROUNDS:-30} LOGDB_RACE_ENTRIES=${LOGDB_RACE_ENTRIES:-200000} \
  LOGDB_RACE_DELAY_US=${LOGDB_RACE_DELAY_US:-500000} \
  "$build/tests/logdb_cli_tests" --gtest_filter='WriteCommands.AHostThatOpensDuringAChangeInPlaceLosesNothing'
