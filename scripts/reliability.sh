#!/usr/bin/env bash
# The reliability checks CI runs after the tests: the whole suite under AddressSanitizer with
# UndefinedBehaviorSanitizer, the suite's concurrency under ThreadSanitizer, simulated power cuts and
# I/O faults, the fuzzers for a bounded time, and valgrind's leak check on the main test binary.
#   scripts/reliability.sh [asan] [tsan] [powerloss] [fuzz] [valgrind]   (default: all five)
# FUZZ_SECONDS sets the time of each fuzzer (default 60); POWER_CUTS the power cuts of the library's
# test per combination of cut mode (drop, torn, garbage), directory rule (on, off) and key (plain,
# keyed): twelve combinations, default 100; TOOL_CUTS those per writing command of the tool (import,
# vacuum, encrypt, rekey and decrypt into a new file, rekey in place; default 10). LOGDB_BUILD_PREFIX
# names the build trees (default build: build/, build-asan/, build-tsan/). The fuzzers are built in
# the AddressSanitizer tree beside the tests, so the engine and the library compile once for both.
set -euo pipefail
cd "$(dirname "$0")/.."

steps=("$@")
[ ${#steps[@]} -gt 0 ] || steps=(asan tsan powerloss fuzz valgrind)
jobs=$(nproc)
# Most tests wait (on processes they start and kill, on timeouts): CTest runs twice as many as there
# are cores.
test_jobs=$((2 * jobs))
prefix=${LOGDB_BUILD_PREFIX:-build}

scripts/install-deps.sh clang-14 libclang-rt-14-dev valgrind

for step in "${steps[@]}"; do
  case "$step" in
    asan)
      echo "== AddressSanitizer + UndefinedBehaviorSanitizer: every test"
      cmake --preset asan -B "$prefix-asan" >/dev/null
      cmake --build "$prefix-asan" -j"$jobs" >/dev/null
      # The package test builds a host without sanitizers against this build; it runs in the plain one.
      ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        ctest --test-dir "$prefix-asan" --output-on-failure -j"$test_jobs" -E '^package\.' --timeout 900
      ;;
    tsan)
      echo "== ThreadSanitizer: the queue, the handler and the concurrency tests"
      cmake --preset tsan -B "$prefix-tsan" >/dev/null
      # Only the programs that hold the tests below (and the programs they start).
      cmake --build "$prefix-tsan" -j"$jobs" --target support_tests logdb_tests tables_tests reliability_tests \
        reliability_vfs_tests >/dev/null
      TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
        ctest --test-dir "$prefix-tsan" --output-on-failure -j"$test_jobs" --timeout 900 \
          -R 'VMessageQueue|VRefObj|VPrintLog|ClientLogPool|HostTest|Handler|BusyStore|CrashConsistency|DiskFull|PublicBadInput|WriteLock'
      ;;
    powerloss)
      echo "== Power cuts and I/O faults under the test VFS: ${POWER_CUTS:-100} cuts per combination, ${TOOL_CUTS:-10} per tool command"
      [ -f "$prefix/CMakeCache.txt" ] || cmake --preset default -B "$prefix" >/dev/null
      cmake --build "$prefix" -j"$jobs" --target reliability_vfs_tests >/dev/null
      # Three processes at the same time, each with a store of its own, their outputs shown in turn:
      # the power cuts of the library; the I/O faults and the test VFS's own tests; the tool's
      # writers, in a process of their own (the library's client component is one per process, and
      # the tool, as a program, expects to make it). The figures of each: cuts, committed inserts
      # and losses; faults injected per kind and the calls that misbehaved.
      vfs_tests="$prefix/tests/reliability_vfs_tests"
      LOGDB_POWER_CUTS="${POWER_CUTS:-100}" timeout --signal=KILL 900 "$vfs_tests" --gtest_brief=1 \
        --gtest_filter='reliability.power_loss' >"$prefix/power_loss.log" 2>&1 &
      power_pid=$!
      timeout --signal=KILL 900 "$vfs_tests" --gtest_brief=1 \
        --gtest_filter='reliability.io_faults*:*TestVfs*:*KeyedSalt*' >"$prefix/io_faults.log" 2>&1 &
      faults_pid=$!
      LOGDB_TOOL_CUTS="${TOOL_CUTS:-10}" timeout --signal=KILL 900 "$vfs_tests" --gtest_brief=1 \
        --gtest_filter='reliability.tool_power_loss' >"$prefix/tool_power_loss.log" 2>&1 &
      tool_pid=$!
      failed=0
      for run in "power_loss $power_pid" "io_faults $faults_pid" "tool_power_loss $tool_pid"; do
        read -r name pid <<<"$run"
        rc=0
        wait "$pid" || rc=$?
        cat "$prefix/$name.log"
        [ "$rc" -eq 0 ] || { echo "-- $name: exit $rc"; failed=1; }
      done
      [ "$failed" -eq 0 ] || exit 1
      ;;
    fuzz)
      echo "== libFuzzer: ${FUZZ_SECONDS:-60} s on the store's calls and, at the same time, ${FUZZ_SECONDS:-60} s on its file"
      [ -f "$prefix-asan/CMakeCache.txt" ] || cmake --preset asan -B "$prefix-asan" >/dev/null
      cmake --build "$prefix-asan" -j"$jobs" --target fuzz_store fuzz_store_file fuzz_store_file_seeds >/dev/null
      fuzz="$prefix-asan/tests/fuzz"
      calls=$(mktemp -d)
      cp tests/fuzz/corpus/* "$calls/"
      # Seeds: small stores the library makes now, one of them with its WAL. Each input has 10 s.
      file=$(mktemp -d)
      "$fuzz/fuzz_store_file_seeds" "$file"
      "$fuzz/fuzz_store" -max_total_time="${FUZZ_SECONDS:-60}" -print_final_stats=1 \
        -artifact_prefix="$prefix-asan/" "$calls" >"$prefix-asan/fuzz_store.log" 2>&1 &
      calls_pid=$!
      "$fuzz/fuzz_store_file" -max_total_time="${FUZZ_SECONDS:-60}" -timeout=10 -max_len=262144 \
        -print_final_stats=1 -artifact_prefix="$prefix-asan/file-" "$file" >"$prefix-asan/fuzz_store_file.log" 2>&1 &
      file_pid=$!
      calls_rc=0 file_rc=0
      wait "$calls_pid" || calls_rc=$?
      wait "$file_pid" || file_rc=$?
      rm -rf "$calls" "$file"
      # The final figures of each; the whole output of one that failed.
      for run in "fuzz_store $calls_rc" "fuzz_store_file $file_rc"; do
        read -r name rc <<<"$run"
        echo "-- $name: exit $rc"
        if [ "$rc" -eq 0 ]; then tail -n 8 "$prefix-asan/$name.log"; else cat "$prefix-asan/$name.log"; fi
      done
      if [ "$calls_rc" -ne 0 ] || [ "$file_rc" -ne 0 ]; then exit 1; fi
      ;;
    valgrind)
      echo "== valgrind: leaks and memory errors in the main test binary"
      [ -x "$prefix/tests/logdb_tests" ] || { cmake --preset default -B "$prefix" >/dev/null; cmake --build "$prefix" -j"$jobs" >/dev/null; }
      # Valgrind runs one thread at a time; fair scheduling keeps the concurrency tests' readers from
      # starving their writers. The timeout turns a hang into a failure.
      timeout --signal=KILL 1200 valgrind --fair-sched=yes --leak-check=full \
        --errors-for-leak-kinds=definite,indirect --error-exitcode=1 -q "$prefix/tests/logdb_tests" --gtest_brief=1
      ;;
    *) echo "unknown step: $step" >&2; exit 2 ;;
  esac
done
echo "reliability checks passed"
