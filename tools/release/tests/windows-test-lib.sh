# Helpers for the Windows setup and update tests (sourced; inside
# tools/testenv/with-wine-desktop, with $probe_exe set to the probe program).

# Runs the probe (src/platform/win32/probe_win32.cpp) without Windows' line ends.
probe() { "$WINE" "$probe_exe" "$@" 2>/dev/null | tr -d '\r'; }

# Waits up to $1 seconds for `probe ARGS` to print a line matching $2.
wait_probe() {
  local seconds=$1 pattern=$2 answer=""
  shift 2
  local end=$((SECONDS + seconds))
  while [ "$SECONDS" -lt "$end" ]; do
    answer=$(probe "$@")
    [[ $answer =~ $pattern ]] && return 0
    sleep 0.3
  done
  echo "last answer of probe $*: $answer" >&2
  return 1
}

# The Unix path of a Windows folder named by an environment variable of the
# prefix (LOCALAPPDATA, APPDATA).
windows_folder() {
  local windows
  windows=$("$WINE" cmd /c echo "%$1%" 2>/dev/null | tr -d '\r')
  "$WINE" winepath -u "$windows" 2>/dev/null | tr -d '\r' | sed 's:/*$::'
}

# Prints a registry value's data as `reg query` shows it; fails when it is missing.
# Asked up to three times: in one full run beside other tests, a read came
# back without the value right after the same key's other value was read.
reg_value() {
  local out line try
  for try in 1 2 3; do
    [ "$try" = 1 ] || sleep 0.5
    out=$("$WINE" reg query "$1" /v "$2" 2>/dev/null | tr -d '\r') || continue
    line=$(printf '%s\n' "$out" | grep -E "^ +$2 +REG_") || continue
    printf '%s\n' "$line" | sed -E "s/^ +$2 +REG_[A-Z_]+ *//"
    return 0
  done
  return 1
}

