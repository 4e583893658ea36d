# shellcheck shell=sh disable=SC2034 # $d, $port, $when and $left are for the scripts that source this file
# Sourced by the stress, soak and wine-kills scripts, after scripts/lib.sh.

# Ids of live processes (zombies not counted) running the executable $1.
running() {
  for _kiv_p in $(find /proc -mindepth 2 -maxdepth 2 -path '/proc/[0-9]*/exe' -printf '%h\t%l\n' 2>/dev/null |
    target=$1 awk -F '\t' '$2 == ENVIRON["target"] { print substr($1, 7) }'); do
    ! alive "$_kiv_p" || echo "$_kiv_p"
  done
  return 0
}

# Sleeps $1 milliseconds.
ms_sleep() { sleep "$(printf '%d.%03d' $(($1 / 1000)) $(($1 % 1000)))"; }

# The start of a round: its folder $d ($work/$1), made, and a free port in
# $port.
# shellcheck disable=SC2154 # $work is the sourcing script's folder
start_round() {
  d=$work/$1
  mkdir -p "$d"
  port=$(free_port)
}

# Kills launcher $1 (a child of this shell) outright $2 ms from now and reaps
# it. $when says how it went: killed, or already ended by itself (a zombie
# until waited for).
kill_after() {
  ms_sleep "$2"
  when="killed $2 ms after its start"
  ! process_ended "$1" || when="ended by itself within $2 ms"
  kill -9 "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

# Whether nothing runs $1 (as `running` finds it), for wait_until; what still
# runs is in $left.
none_left() {
  left=$(running "$1")
  [ -z "$left" ]
}
