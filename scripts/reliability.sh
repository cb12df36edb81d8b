#!/usr/bin/env bash
# The reliability checks CI runs after the tests: the whole suite under AddressSanitizer with
# UndefinedBehaviorSanitizer, the suite's concurrency under ThreadSanitizer, the fuzzer for a bounded
# time, and valgrind's leak check on the main test binary.
#   scripts/reliability.sh [asan] [tsan] [fuzz] [valgrind]   (default: all four)
# FUZZ_SECONDS sets the fuzzing time (default 60).
set -euo pipefail
cd "$(dirname "$0")/.."

steps=("$@")
[ ${#steps[@]} -gt 0 ] || steps=(asan tsan fuzz valgrind)
jobs=$(nproc)

scripts/install-deps.sh clang-14 libclang-rt-14-dev valgrind

for step in "${steps[@]}"; do
  case "$step" in
    asan)
      echo "== AddressSanitizer + UndefinedBehaviorSanitizer: every test"
      cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DLOGDB_ASAN=ON -DLOGDB_WARNINGS_AS_ERRORS=ON >/dev/null
      cmake --build build-asan -j"$jobs" >/dev/null
      # The package test builds a host without sanitizers against this build; it runs in the plain one.
      ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        ctest --test-dir build-asan --output-on-failure -j"$jobs" -E '^package\.' --timeout 900
      ;;
    tsan)
      echo "== ThreadSanitizer: the queue, the handler and the concurrency tests"
      cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DLOGDB_TSAN=ON -DLOGDB_WARNINGS_AS_ERRORS=ON >/dev/null
      cmake --build build-tsan -j"$jobs" >/dev/null
      TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
        ctest --test-dir build-tsan --output-on-failure -j"$jobs" --timeout 900 \
          -R 'VMessageQueue|VRefObj|VPrintLog|HostTest|Handler|CrashConsistency|DiskFull|PublicBadInput|WriteLock'
      ;;
    fuzz)
      echo "== libFuzzer: ${FUZZ_SECONDS:-60} s on the store"
      CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLOGDB_FUZZ=ON \
        -DLOGDB_ASAN=ON -DLOGDB_BUILD_TESTS=OFF -DLOGDB_BUILD_TOOLS=OFF >/dev/null
      cmake --build build-fuzz -j"$jobs" --target fuzz_store >/dev/null
      corpus=$(mktemp -d)
      cp tests/fuzz/corpus/* "$corpus/"
      build-fuzz/tests/fuzz/fuzz_store -max_total_time="${FUZZ_SECONDS:-60}" -print_final_stats=1 \
        -artifact_prefix=build-fuzz/ "$corpus" 2>&1 | tail -n 8
      rm -rf "$corpus"
      ;;
    valgrind)
      echo "== valgrind: leaks and memory errors in the main test binary"
      [ -x build/tests/logdb_tests ] || { cmake -S . -B build >/dev/null; cmake --build build -j"$jobs" >/dev/null; }
      # Valgrind runs one thread at a time; fair scheduling keeps the concurrency tests' readers from
      # starving their writers. The timeout turns a hang into a failure.
      timeout --signal=KILL 1200 valgrind --fair-sched=yes --leak-check=full \
        --errors-for-leak-kinds=definite,indirect --error-exitcode=1 -q build/tests/logdb_tests --gtest_brief=1
      ;;
    *) echo "unknown step: $step" >&2; exit 2 ;;
  esac
done
echo "reliability checks passed"
