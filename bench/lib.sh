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

# proc_cpu ROOT...: the CPU time so far of each process of the trees, one line
# per thread, "PID:COMM:TID:NS" (its time on a CPU in nanoseconds, from
# /proc/PID/task/TID/schedstat), and one for the process, "PID:COMM:-:NS"
# (user plus system time from /proc/PID/stat: whole clock ticks only, but with
# the threads that have ended).
proc_cpu() {
  local pid comm hz
  hz=$(getconf CLK_TCK)
  for pid in $(tree_pids "$@"); do
    # Processes and threads may end while this reads.
    comm=$(tr ' ' _ <"/proc/$pid/comm" 2>/dev/null) || continue
    awk -v pid="$pid" -v comm="$comm" '{ split(FILENAME, p, "/"); print pid ":" comm ":" p[5] ":" $1 }' \
      /proc/"$pid"/task/*/schedstat 2>/dev/null || true
    awk -v pid="$pid" -v comm="$comm" -v hz="$hz" \
      '{ s = $0; sub(/.*\) /, "", s); split(s, f, " "); printf "%s:%s:-:%.0f\n", pid, comm, (f[12] + f[13]) * 1e9 / hz }' \
      "/proc/$pid/stat" 2>/dev/null || true
  done
}

# cpu_shares BEFORE AFTER MS: from two proc_cpu listings MS milliseconds apart,
# each process's share of one core, "COMM:PERCENT ...", on one line, and their
# sum on the next. A process's time is the sum over its threads (one that
# began in between counts from nothing; a process that began in between, all
# of it), unless its clock ticks say more by over a tick: threads that ended
# in between took that time with them.
cpu_shares() {
  awk -v ms="$3" -v tick="$(awk -v hz="$(getconf CLK_TCK)" 'BEGIN {print 1e9 / hz}')" -F: '
    NR == FNR { was[$1 ":" $3] = $4; next }
    {
      key = $1 ":" $3
      if (!($1 in comm)) { comm[$1] = $2; pids[++n] = $1 }
      if ($3 == "-") { if (key in was) ticks[$1] = $4 - was[key] }
      else ns[$1] += $4 - (key in was ? was[key] : 0)
    }
    END {
      for (i = 1; i <= n; i++) {
        p = pids[i]
        d = ns[p] + 0
        if ((p in ticks) && ticks[p] - tick > d) d = ticks[p]
        total += d
        printf "%s:%.3f ", comm[p], d / 1e6 / ms * 100
      }
      printf "\n%.3f\n", total / 1e6 / ms * 100
    }' <(echo "$1") <(echo "$2")
}

# cpu_percents SECONDS ROOTS-FUNCTION...: the share of one core that the trees
# of each function (as listed afresh by it at the start and end) used over the
# same SECONDS, one figure each, in the functions' order. With CPU_PARTS_FILE
# set, each process's share goes there too, "COMM:PERCENT ...": the first
# function's in the file itself, the Nth's in CPU_PARTS_FILE.N-1.
cpu_percents() {
  local seconds=$1 i t0 t1 out file
  shift
  local fns=("$@") before=() after=()
  for i in "${!fns[@]}"; do before[i]=$(proc_cpu $(${fns[i]})); done
  t0=$(now_ms)
  if [ -n "${BENCH_PERF_DIR:-}" ]; then
    # Where the time goes: the whole machine sampled over the same window,
    # one file per figure (perf report -i FILE --comm NAME).
    local n roots=()
    n=$(find "$BENCH_PERF_DIR" -name '*.data' 2>/dev/null | wc -l)
    for i in "${!fns[@]}"; do roots+=($(${fns[i]})); done
    echo "$n: ${BENCH_PERF_WHAT:-${fns[*]}} ${roots[*]}" >>"$BENCH_PERF_DIR/index"
    perf record -q -a -g -F 499 -o "$BENCH_PERF_DIR/$n.data" -- sleep "$seconds" 2>/dev/null
  else
    sleep "$seconds"
  fi
  for i in "${!fns[@]}"; do after[i]=$(proc_cpu $(${fns[i]})); done
  t1=$(now_ms)
  for i in "${!fns[@]}"; do
    out=$(cpu_shares "${before[i]}" "${after[i]}" $((t1 - t0)))
    if [ -n "${CPU_PARTS_FILE:-}" ]; then
      file=$CPU_PARTS_FILE
      [ "$i" = 0 ] || file=$CPU_PARTS_FILE.$i
      sed -n 1p <<<"$out" >"$file"
    fi
    [ "$i" = 0 ] || printf ' '
    sed -n 2p <<<"$out" | tr -d '\n'
  done
}

# cpu_percent ROOTS-FUNCTION SECONDS: cpu_percents of one function.
cpu_percent() { cpu_percents "$2" "$1"; }

# median: the median of the numbers on standard input (empty when none).
median() {
  sort -g | awk 'NF {a[++n] = $1} END {if (n) print (n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2)}'
}

# sleep_until T0_MS SECONDS: sleeps until SECONDS after T0_MS (at once when past).
sleep_until() {
  sleep "$(awk -v t0="$1" -v s="$2" -v now="$(now_ms)" 'BEGIN {d = s - (now - t0) / 1000; print (d > 0 ? d : 0)}')"
}
