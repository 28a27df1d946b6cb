#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test; then
# builds everything again with AddressSanitizer and UndefinedBehaviorSanitizer
# in build-asan/ and runs every test there once more.
# Exits non-zero on any failure and on any sanitizer report.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash tests/servers/test-services.sh install
export QT_QPA_PLATFORM=offscreen

bash scripts/configure.sh build
cmake --build build -j"$(nproc)"
ctest --test-dir build --output-on-failure -j"$(nproc)" --timeout 600

# Every fault is fatal (no recovery), also in the programs the tests start.
# GCC's maybe-uninitialized warnings inside <regex> are false under the
# sanitizers' instrumentation and would only bury real warnings. GCC leaves
# a float converted to an integer out of range out of "undefined": it is
# asked for by name, since a setting's number text can be any size.
sanitize="-fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all -fno-omit-frame-pointer"
# With both runtimes as shared libraries, GCC's UndefinedBehaviorSanitizer
# takes AddressSanitizer's report file for its own setting and writes its
# reports to stderr whatever UBSAN_OPTIONS says; linked into each program
# it keeps a report file of its own.
bash scripts/configure.sh build-asan "-DCMAKE_C_FLAGS=$sanitize" \
    "-DCMAKE_CXX_FLAGS=$sanitize -Wno-maybe-uninitialized" "-DCMAKE_EXE_LINKER_FLAGS=$sanitize -static-libubsan"
cmake --build build-asan -j"$(nproc)"
# Every sanitizer writes its reports into files, so a report of a program
# whose output and exit status a test does not look at (a client the
# watchdog started, a killed run's sibling) still fails the run. The tests
# pass these options on to every program they start, also to those given an
# environment of their own. Frames that returned are kept poisoned, so a
# callback that outlives the locals it refers to is reported wherever it is
# called.
reports=$PWD/build-asan/sanitizer-reports
rm -rf "$reports"
mkdir -p "$reports"
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:log_path=$reports/asan"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$reports/ubsan"
status=0
ctest --test-dir build-asan --output-on-failure -j"$(nproc)" --timeout 600 || status=$?
if compgen -G "$reports/*" >/dev/null; then
    cat "$reports"/*
    echo "Sanitizer reports above (kept in $reports)." >&2
    exit 1
fi
exit "$status"
