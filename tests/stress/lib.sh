# shellcheck shell=sh
# Sourced by the stress and soak scripts, after scripts/lib.sh.

# Ids of live processes (zombies not counted) running the executable $1.
running() {
  for _kiv_p in $(find /proc -mindepth 2 -maxdepth 2 -path '/proc/[0-9]*/exe' -printf '%h\t%l\n' 2>/dev/null |
    target=$1 awk -F '\t' '$2 == ENVIRON["target"] { print substr($1, 7) }'); do
    ! alive "$_kiv_p" || echo "$_kiv_p"
  done
  return 0
}
