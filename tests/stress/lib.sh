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
