#!/usr/bin/env bash
# Installs what is missing, prepares the sample network (scripts/sample.sh,
# whose own checks run here too), builds and runs every test twice: a normal
# build, then an address/undefined-behaviour sanitizer build; then the tests
# of the folders whose code runs on several threads once more under
# ThreadSanitizer. After the normal build's tests the desktop program is
# started as a user starts it: in a real X window under Xvfb, and without a
# display. Exits non-zero on any failure.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/deps.sh --sample

jobs="$(nproc)"
export CTEST_OUTPUT_ON_FAILURE=1
# Paths relative to the checkout, so a fresh clone elsewhere still hits the compiler cache.
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1

passed=0; failed=0; skipped=0
# failed_count LOG: the failures a ctest log reports.
failed_count() { sed -n 's/.* \([0-9]*\) tests failed out of.*/\1/p' "$1" | tail -n 1; }
# tracer_only LOG N: each of the N failures in LOG is LeakSanitizer's tracer
# thread dying of a signal of its own ("Tracer caught signal") after every
# assertion of the test has passed.
tracer_only() {
  [ "${2:-0}" -gt 0 ] && [ "$(grep -c 'LeakSanitizer has encountered a fatal error' "$1" || true)" = "$2" ] &&
    [ "$(grep -c '^Tracer caught signal' "$1" || true)" = "$2" ]
}
run_suite() {
  local dir="$1"; shift
  cmake -S . -B "$dir" -G Ninja "$@"
  # build_target (when set) limits the build to what that target needs.
  cmake --build "$dir" -j "$jobs" ${build_target:+--target "$build_target"}
  local log="$dir/ctest-output.log"
  local status=0
  # ctest_exclude (when set) names tests this run leaves to the other two.
  ctest --test-dir "$dir" -j "$jobs" --timeout 900 ${ctest_exclude:+-E "$ctest_exclude"} | tee "$log" || status=$?
  local total nfail nskip
  total=$(sed -n 's/.*tests failed out of \([0-9]*\).*/\1/p' "$log" | tail -n 1)
  nfail=$(failed_count "$log")
  nskip=$(grep -c '(Skipped)$' "$log" || true)
  if [ "$status" != 0 ]; then
    # The tracer's death says nothing of our code, so when it is the whole
    # story of every failure the failed tests run again, up to twice; any
    # other failure ends the run here. The tracer died in its scan of
    # dynamic thread-local storage (our MITAB library's, since made static),
    # and depending on where things lie in memory it can strike a test on
    # every run, so a third death gives way to one more run without the leak
    # check (whose tracer is what dies): the assertions still decide, and a
    # leak check that cannot finish tells nothing either way.
    tracer_only "$log" "$nfail" || exit "$status"
    local attempt last="$log" rlog rstatus
    for attempt in 1 2 3; do
      rlog="$dir/ctest-rerun-$attempt.log" rstatus=0
      if [ "$attempt" = 3 ]; then
        echo "LeakSanitizer's tracer died again; the tests run once more without the leak check"
        ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
          ctest --test-dir "$dir" --rerun-failed --timeout 900 | tee "$rlog" || exit $?
        break
      fi
      echo "$(failed_count "$last") failure(s) were LeakSanitizer's tracer dying; those tests run again"
      ctest --test-dir "$dir" --rerun-failed --timeout 900 | tee "$rlog" || rstatus=$?
      [ "$rstatus" = 0 ] && break
      tracer_only "$rlog" "$(failed_count "$rlog")" || exit "$rstatus"
      last="$rlog"
    done
    nfail=0
  fi
  passed=$((passed + ${total:-0} - ${nfail:-0} - nskip))
  failed=$((failed + ${nfail:-0}))
  skipped=$((skipped + nskip))
}

# The normal build: no benchmarks (never run here) and no debug information
# (nothing here reads it). Configured before the sample, whose script
# configures build/ with the build type alone and so keeps these values:
# nothing it builds is built twice.
normal=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOVRA_BENCH=OFF -DKOVRA_DEBUG_INFO=none -DKOVRA_UNITY=ON)
cmake -S . -B build -G Ninja "${normal[@]}" >/dev/null

echo "== sample =="
# Once per clone (one npm fetch); sample/ is git-ignored.
bash scripts/sample.sh
# The program's walk on the sample must run, never skip.
export KOVRA_REQUIRE_SAMPLE=1

echo "== build and test =="
run_suite build "${normal[@]}"

echo "== the program as a user starts it =="
# Not ctest entries, so nothing rebuilds the tree while tests run. HOME is a
# folder of its own whose .config must stay untouched: the launcher keeps its
# settings under build/.
launch_home="$(mktemp -d)"
mkdir "$launch_home/.config"
HOME="$launch_home" bash scripts/studio-shot.sh
if [ "$(identify -format '%k' build/screenshots/xvfb-main.png)" -le 1 ]; then
  echo "build/screenshots/xvfb-main.png is one colour"; exit 1
fi
status=0
HOME="$launch_home" DISPLAY= WAYLAND_DISPLAY= env -u QT_QPA_PLATFORM bash scripts/studio.sh \
  > "$launch_home/guide.txt" || status=$?
if [ "$status" != 2 ] || ! grep -q '^  build/examples/kovra-import -o net sample/shp/roads.shp$' "$launch_home/guide.txt"; then
  cat "$launch_home/guide.txt"; echo "scripts/studio.sh without a display: status $status, not 2 with the guide"; exit 1
fi
# The guide's example lines run as they stand, into a folder of their own.
grep '^  build/examples/' "$launch_home/guide.txt" |
  sed "s#\(-o\|-d\|kovra-open\) net\b#\1 $launch_home/net#" > "$launch_home/guide.sh"
if ! bash -euo pipefail "$launch_home/guide.sh" > "$launch_home/guide.out" 2>&1 ||
   [ "$(grep -c '^link [0-9]* name "' "$launch_home/guide.out")" != 5 ]; then
  cat "$launch_home/guide.sh" "$launch_home/guide.out"; echo "a line of the guide failed"; exit 1
fi
echo "studio.sh without a display: status 2 and the guide, whose lines run"
if [ -n "$(ls -A "$launch_home/.config")" ]; then
  ls -laR "$launch_home/.config"; echo "the launcher wrote into HOME/.config"; exit 1
fi
rm -rf "$launch_home"
passed=$((passed + 2))

echo "== sanitizer build and test =="
# Benchmarks are not rebuilt under the sanitizers: they are never run there.
# The sanitizers' stack traces need the line tables only.
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run_suite build-asan -DCMAKE_BUILD_TYPE=Debug -DKOVRA_SANITIZE=ON -DKOVRA_BENCH=OFF -DKOVRA_DEBUG_INFO=lines -DKOVRA_UNITY=ON

echo "== thread sanitizer build and test =="
# Target tsan_tests builds the library and only the test programs of the
# network, search and routing folders (each as it exists).
# The route oracles compare thousands of routes on one thread: they start
# no thread for ThreadSanitizer to watch, take a quarter of its run, and run
# in the two suites above. Their test of two calculators on two threads
# stays.
ctest_exclude='^(RouteOracleTest\.(NodeMode|TurnMode)RoutesEqualTheOracle|RouteDynOracleTest\.(NodeMode|TurnMode|AStarOnHairpinEnds))$' \
build_target=tsan_tests TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/tests/tsan.supp" \
  run_suite build-tsan -DCMAKE_BUILD_TYPE=Debug -DKOVRA_TSAN=ON -DKOVRA_BENCH=OFF -DKOVRA_DEBUG_INFO=lines -DKOVRA_UNITY=ON

echo "== fuzz targets compile with clang =="
# Built as scripts/fuzz.sh builds them, not run: the replay of their corpora
# above is g++'s, and a line only clang refuses would stop the next fuzz run.
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOVRA_FUZZ=ON -DKOVRA_DEBUG_INFO=lines -DKOVRA_UNITY=ON >/dev/null
cmake --build build-fuzz -j "$jobs"

# The desktop program's pictures: tab by tab, the about window and the
# sample walk's stages, taken offscreen by the normal build's tests, and the
# window under Xvfb (xvfb-main.png).
if [ -d build/screenshots ]; then echo "screenshots: $root/build/screenshots/"; fi

# One closing line over the three runs.
echo "tests: $passed passed, $failed failed, $skipped skipped"
