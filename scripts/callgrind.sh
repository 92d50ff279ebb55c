#!/usr/bin/env bash
# Instruction counts of the routing figures, which stay stable on a shared
# machine where times do not, under valgrind's callgrind, on the 100k
# networks (10k with --small, 1M with --1m, which takes an hour or more):
# full trees (IsoCost, node and turn mode) on the generated and on the
# imported network, point-to-point Route with Alpha 0 and 1, and RouteDyn
# with Alpha 1, each beside its Boost Graph baseline (the early-exit
# Dijkstra or A* on maps kept between queries). Run by hand, never by the
# tests.
#
#   scripts/callgrind.sh [--small | --1m] [PATTERN]
#
# PATTERN (a shell pattern) picks operations by name. Prints per operation
# the instructions of one call (Ir of every call of the measured function,
# divided by its calls: the benchmark's own check and warm-up calls are the
# same queries) and keeps the callgrind files in
# build/bench-output/callgrind/ for callgrind_annotate.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
nodes=100000 links=100000 pattern='*'
while [ "$#" -gt 0 ]; do
  case "$1" in
    --small) nodes=10000; links=0 ;;
    --1m) nodes=1000000; links=1000000 ;;
    -*) sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//' >&2; exit 2 ;;
    *) pattern="$1" ;;
  esac
  shift
done
command -v valgrind >/dev/null || { echo "callgrind.sh: valgrind is missing; run scripts/deps.sh" >&2; exit 1; }
build="$root/build" out="$root/build/bench-output/callgrind"
mkdir -p "$out"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOVRA_BENCH=ON >/dev/null
cmake --build "$build" -j "${KOVRA_BUILD_JOBS:-4}" --target bench_routing bench_routecalc_dyn >/dev/null
routing="$build/bench/bench_routing" dyn="$build/bench/bench_routecalc_dyn"
# The networks are made (or checked) outside valgrind.
"$routing" --benchmark_filter="BM_SearchGraphBuild(Imported)?/[a-z]*:($nodes|$links)/order:0" >"$out/prepare.log" 2>&1 ||
  { echo "callgrind.sh: bench_routing failed, see $out/prepare.log" >&2; exit 1; }

# name, program, benchmark, function whose calls are counted
run() {
  local name="$1" program="$2" bench="$3" fn="$4"
  # shellcheck disable=SC2053
  [[ "$name" == $pattern ]] || return 0
  local file="$out/$name.callgrind"
  valgrind --tool=callgrind --callgrind-out-file="$file" --dump-instr=no --collect-atstart=no \
    --toggle-collect="$fn" "$program" --benchmark_filter="^$bench\$" \
    --benchmark_min_time=0.000001 >/dev/null 2>"$out/$name.log" ||
    { echo "callgrind.sh: $name failed, see $out/$name.log" >&2; exit 1; }
  python3 - "$file" "$fn" "$name" <<'PY'
import fnmatch, re, sys
path, fn, name = sys.argv[1:]
total = calls = 0
summary = None
lines = open(path).read().splitlines()
names = {}
def resolve(v):
    m = re.match(r"\((\d+)\)(?: (.*))?", v)
    if not m:
        return v
    if m.group(2):
        names[m.group(1)] = m.group(2)
    return names.get(m.group(1), v)
cur_cfn = None
for i, line in enumerate(lines):
    if line.startswith("summary:"):
        summary = int(line.split()[1])
    elif line.startswith(("fn=", "cfn=")):
        key, _, v = line.partition("=")
        v = resolve(v)
        if key == "cfn":
            cur_cfn = v
    elif line.startswith("calls=") and fnmatch.fnmatchcase(cur_cfn or '', fn):
        calls += int(line[6:].split()[0])
if not summary or not calls:
    sys.exit("callgrind.sh: no calls of %s recorded in %s" % (fn, path))
print("%-28s %14d instructions per call (%d calls, %d in all)" % (name, summary // calls, calls, summary))
PY
}
tree="kovra::TCalc::IsoCost(int)" route="kovra::TRouteCalc::Route(int, int)"
routedyn="kovra::TRouteCalc::RouteDyn(kovra::TLocation const&, kovra::TLocation const&)"
for turn in 0 1; do
  mode=$([ "$turn" = 0 ] && echo node || echo turn)
  run "tree_$mode" "$routing" "BM_IsoCostFull/nodes:$nodes/turn:$turn" "$tree"
  run "bgl_tree_$mode" "$routing" "BM_BglFull/nodes:$nodes/turn:$turn" "*RunBgl*"
  if [ "$links" != 0 ]; then
    run "imported_tree_$mode" "$routing" "BM_IsoCostFullImported/links:$links/turn:$turn" "$tree"
    run "imported_bgl_tree_$mode" "$routing" "BM_BglFullImported/links:$links/turn:$turn" "*RunBgl*"
  fi
  for alpha in 0 1; do
    run "route_alpha${alpha}_$mode" "$routing" "BM_Route/nodes:$nodes/deg:0/turn:$turn/alpha:$alpha/smart:0/band:0" \
      "$route"
    # The kept maps' search alone: the reference answers come from BGL's
    # usual entry point in the same process.
    bglfn=$([ "$alpha" = 0 ] && echo "*TBglSearch::Dijkstra<*" || echo "*TBglSearch::AStar<*")
    run "bgl_route_astar${alpha}_$mode" "$routing" \
      "BM_Bgl/nodes:$nodes/deg:0/turn:$turn/astar:$alpha/noinit:1/band:0" "$bglfn"
  done
  run "routedyn_alpha1_$mode" "$dyn" "BM_RouteDyn/$nodes/$turn/1/0" "$routedyn"
  run "bgl_routedyn_astar_$mode" "$dyn" "BM_BglDyn/$nodes/$turn/1/1" "*TBglDyn::Run*"
done
