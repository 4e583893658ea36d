# shellcheck shell=sh
# Sourced by the soak, hard-kill and Wine benchmark scripts. Set `name` (the
# prefix of failure messages) before sourcing.

fail() {
  echo "${name:?}: FAILED: $*" >&2
  exit 1
}

random() { # 0 .. $1-1
  echo $(($(od -An -N2 -tu2 /dev/urandom) % $1))
}

# A loopback TCP port that nothing listens on or holds right now.
free_port() {
  while :; do
    p=$((20000 + $(random 40000)))
    hex=$(printf '%04X' "$p")
    grep -qi ":$hex " /proc/net/tcp /proc/net/tcp6 2>/dev/null || { echo "$p"; return; }
  done
}

# Ids of live processes (zombies not counted) running the executable $1.
running() {
  for p in $(find /proc -mindepth 2 -maxdepth 2 -path '/proc/[0-9]*/exe' -printf '%h\t%l\n' 2>/dev/null |
    target=$1 awk -F '\t' '$2 == ENVIRON["target"] { print substr($1, 7) }'); do
    state=$(sed -n 's/^State:[[:space:]]*\([A-Z]\).*/\1/p' "/proc/$p/status" 2>/dev/null)
    [ -n "$state" ] && [ "$state" != Z ] && echo "$p"
  done
  return 0
}

# Whether a process has not ended (a zombie has).
alive() {
  state=$(sed -n 's/^State:[[:space:]]*\([A-Z]\).*/\1/p' "/proc/$1/status" 2>/dev/null || true)
  [ -n "$state" ] && [ "$state" != Z ]
}
