# shellcheck shell=bash disable=SC2034,SC2154,SC2046
# Shell helpers shared by the benchmark scripts (sourced, not run).
#
# Expects $root (the worktree) to be set by the caller.

# The port of the local service that benchmark builds talk to.
bench_port=${BENCH_SERVICE_PORT:-54390}

# The optimised build the benchmarks measure: Release, no test hooks, the
# service address baked in as a release would have it (here: the local
# service on port $1). Some -O2-only diagnostics in the shared runtime are
# demoted from errors so that the measurement can run.
bench_release_flags=(-G Ninja -DCMAKE_BUILD_TYPE=Release
  "-DCMAKE_CXX_FLAGS=-Wno-error=restrict -Wno-error=format-truncation -Wno-error=null-dereference")

# bench_build DIR PORT HOOKS(ON|OFF) TARGET...
bench_build() {
  local dir=$1 port=$2 hooks=$3
  shift 3
  export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
  cmake -S "$root" -B "$dir" "${bench_release_flags[@]}" \
    "-DTALLYDEN_SERVICE_URL=http://127.0.0.1:$port" "-DTALLYDEN_TEST_HOOKS=$hooks" >/dev/null
  cmake --build "$dir" -j 2 --target "$@" >/dev/null
}

# The folder of the page a build embeds.
bench_page_dir() {
  local dir
  dir=$(sed -n 's/^TALLYDEN_PAGE_DIR:PATH=//p' "$1/CMakeCache.txt")
  if [ -z "$dir" ]; then
    if [ -f "$root/ui/dist/index.html" ]; then dir=$root/ui/dist; else dir=$root/src/host/fallback_page; fi
  fi
  echo "$dir"
}

# bench_floor_page BUILD OUT.html: the floor's page, the embedded page's size
# in one static document.
bench_floor_page() {
  local bytes
  bytes=$(find "$(bench_page_dir "$1")" -type f -printf '%s\n' | awk '{s += $1} END {print s}')
  {
    printf '<!doctype html><html><head><meta charset="utf-8"><title>Floor</title></head>'
    printf '<body style="font: 14px sans-serif; background: #f6f4ee"><p>Loading</p><!--'
    head -c "$bytes" /dev/zero | tr '\0' 'x'
    printf '%s' '--></body></html>'
  } >"$2"
}

# bench_ticking_page OUT.html: the ticking floor's page: one clock text that
# a script changes once a second, and nothing else that moves.
bench_ticking_page() {
  printf '%s' '<!doctype html><html><head><meta charset="utf-8"><title>Floor</title></head>' \
    '<body style="font: 14px sans-serif; background: #f6f4ee"><p>Elapsed <span id="clock">0:00</span></p>' \
    '<script>const c = document.getElementById("clock"), t0 = Date.now();' \
    'setInterval(() => { const s = Math.floor((Date.now() - t0) / 1000);' \
    'c.textContent = Math.floor(s / 60) + ":" + String(s % 60).padStart(2, "0"); }, 1000);</script>' \
    '</body></html>' >"$1"
}

now_ms() { date +%s%3N; }

# tree_pids ROOT...: the roots and all their descendants, one a line, each once.
tree_pids() {
  # Fields after the command name (which may hold spaces): state, ppid, ...
  # (Processes may end while this reads.)
  { cat /proc/[0-9]*/stat 2>/dev/null || true; } | awk -v roots="$*" '
    { pid = $1; s = $0; sub(/.*\) /, "", s); split(s, f, " "); parent[pid] = f[2] }
    END {
      split(roots, given, " ")
      n = 0
      for (i in given) if (!(given[i] in seen)) { seen[given[i]] = 1; queue[++n] = given[i] }
      for (i = 1; i <= n; i++) {
        print queue[i]
        for (p in parent) if (parent[p] == queue[i] && !(p in seen)) { seen[p] = 1; queue[++n] = p }
      }
    }'
}

# tree_smaps_kb PATTERN ROOT...: the sum of the smaps_rollup fields matching
# PATTERN over the trees, in KiB.
tree_smaps_kb() {
  local pattern=$1 total=0 pid kb
  shift
  for pid in $(tree_pids "$@"); do
    kb=$(proc_kb "$pattern" "$pid")
    total=$((total + ${kb:-0}))
  done
  echo "$total"
}
# proc_kb PATTERN PID: the same for one process alone.
proc_kb() { awk -v p="$1" '$0 ~ p {s += $2} END {print s + 0}' "/proc/$2/smaps_rollup" 2>/dev/null || echo 0; }
# Proportional set size: shared pages split among the processes that map them.
tree_pss_kb() { tree_smaps_kb '^Pss:' "$@"; }
# Unique set size: pages no other process maps.
tree_uss_kb() { tree_smaps_kb '^Private_(Clean|Dirty):' "$@"; }

# tree_ticks ROOT...: user plus system CPU time of the trees, in clock ticks.
tree_ticks() {
  local pid
  for pid in $(tree_pids "$@"); do
    cat "/proc/$pid/stat" 2>/dev/null || true
  done | awk '{ s = $0; sub(/.*\) /, "", s); split(s, f, " "); t += f[12] + f[13] } END { print t + 0 }'
}

# proc_ticks ROOT...: "PID:COMM:TICKS" of each process of the trees.
proc_ticks() {
  local pid
  for pid in $(tree_pids "$@"); do
    cat "/proc/$pid/stat" 2>/dev/null || true
  done | awk '{ s = $0; sub(/.*\) /, "", s); split(s, f, " "); c = $0; sub(/^[0-9]+ \(/, "", c); sub(/\) .*/, "", c); gsub(/ /, "_", c); print $1 ":" c ":" f[12] + f[13] }'
}

# cpu_percent ROOTS-FUNCTION SECONDS: share of one core the trees (as listed
# afresh by the function at the start and end) used over SECONDS. With
# CPU_PARTS_FILE set, each process's share goes there too, "COMM:PERCENT ...".
cpu_percent() {
  local roots_fn=$1 seconds=$2 t0 t1 a b
  a=$(proc_ticks $($roots_fn))
  t0=$(now_ms)
  if [ -n "${BENCH_PERF_DIR:-}" ]; then
    # Where the time goes: the whole machine sampled over the same window,
    # one file per figure (perf report -i FILE --comm NAME).
    local n
    n=$(find "$BENCH_PERF_DIR" -name '*.data' 2>/dev/null | wc -l)
    echo "$n: ${BENCH_PERF_WHAT:-$roots_fn} $($roots_fn)" >>"$BENCH_PERF_DIR/index"
    perf record -q -a -g -F 499 -o "$BENCH_PERF_DIR/$n.data" -- sleep "$seconds" 2>/dev/null
  else
    sleep "$seconds"
  fi
  b=$(proc_ticks $($roots_fn))
  t1=$(now_ms)
  if [ -n "${CPU_PARTS_FILE:-}" ]; then
    awk -v hz="$(getconf CLK_TCK)" -v ms="$((t1 - t0))" -F: '
      NR == FNR { was[$1] = $3; next }
      { printf "%s:%.3f ", $2, ($3 - was[$1]) / hz / (ms / 1000) * 100 }' \
      <(echo "$a") <(echo "$b") >"$CPU_PARTS_FILE"
  fi
  awk -v hz="$(getconf CLK_TCK)" -v ms="$((t1 - t0))" -F: '
    NR == FNR { was[$1] = $3; next }
    { t += $3 - ($1 in was ? was[$1] : 0) }
    END { printf "%.3f", t / hz / (ms / 1000) * 100 }' <(echo "$a") <(echo "$b")
}

# median: the median of the numbers on standard input (empty when none).
median() {
  sort -g | awk 'NF {a[++n] = $1} END {if (n) print (n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2)}'
}

# sleep_until T0_MS SECONDS: sleeps until SECONDS after T0_MS (at once when past).
sleep_until() {
  sleep "$(awk -v t0="$1" -v s="$2" -v now="$(now_ms)" 'BEGIN {d = s - (now - t0) / 1000; print (d > 0 ? d : 0)}')"
}
