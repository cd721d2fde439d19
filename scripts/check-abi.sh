#!/usr/bin/env bash
# check-abi.sh LIB MAPFILE [READELF]
#
# Checks the binary interface of a shipped library against what it
# promises:
#   - exactly one NEEDED entry, libc.so.6 (libstdc++ or libgcc_s there
#     means the C++ runtime leaked into the link); built against a C
#     library older than 2.34 (a terminal SDK's sysroot), where the
#     message queue calls live in librt, librt.so.1 beside it, and only
#     then: the library needs versions of librt and none of libc from 2.34
#     on;
#   - a SONAME of the form libNAME.so.MAJOR, with the major version of the
#     file name when the file name carries one (libzel_ui.so.1.0.0);
#   - the exported symbols (defined, in the dynamic table, global or weak)
#     are exactly the names listed under global: in the version script;
#   - a 32-bit library (the terminal's armhf one) binds no call of the
#     32-bit time_t: built with -D_TIME_BITS=64 it binds glibc's _time64
#     entry points (__clock_gettime64, __mq_timedsend_time64,
#     __fstat64_time64, ...), and a plain clock_gettime, fstat or
#     mq_timedreceive among its undefined symbols means a source built
#     without it, which fails past 2038-01-19.
# READELF defaults to the host's readelf, which reads ARM objects as well.
# Exit 0 when all hold, 1 when any fails, 2 on a usage error.
set -uo pipefail

if [ $# -lt 2 ] || [ $# -gt 3 ]; then
  echo "usage: $0 LIB MAPFILE [READELF]" >&2
  exit 2
fi
lib=$1
map=$2
readelf=${3:-readelf}
name=$(basename "$lib")

for f in "$lib" "$map"; do
  if [ ! -f "$f" ]; then
    echo "check-abi: $f: no such file" >&2
    exit 2
  fi
done
if ! command -v "$readelf" >/dev/null; then
  echo "check-abi: $readelf: not found" >&2
  exit 2
fi

status=0
fail() {
  echo "check-abi: $name: $*" >&2
  status=1
}

dynamic=$("$readelf" -d -W "$lib") || { echo "check-abi: $name: readelf failed" >&2; exit 2; }

# NEEDED: exactly libc.so.6, or librt.so.1 and libc.so.6 before glibc 2.34.
needed=$(sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p' <<<"$dynamic")
# "FILE VERSION" for each version the library needs of another.
versions=$("$readelf" -V -W "$lib" | awk '
  /File:/ { for (i = 1; i <= NF; i++) if ($i == "File:") file = $(i + 1) }
  /Name:/ && file { for (i = 1; i <= NF; i++) if ($i == "Name:") print file, $(i + 1) }')
old_glibc_rt() {
  grep -q '^librt\.so\.1 ' <<<"$versions" || return 1
  ! awk '$1 == "libc.so.6" && $2 ~ /^GLIBC_/ {
           split(substr($2, 7), v, "."); if (v[1] > 2 || (v[1] == 2 && v[2] >= 34)) found = 1
         } END { exit !found }' <<<"$versions"
}
case "$(echo $needed)" in
  "libc.so.6") ;;
  "librt.so.1 libc.so.6"|"libc.so.6 librt.so.1")
    old_glibc_rt ||
      fail "NEEDED entries are [$(echo $needed)]: librt.so.1 belongs only to a build against glibc older than 2.34" ;;
  *) fail "NEEDED entries are [$(echo $needed)], expected exactly libc.so.6" ;;
esac

# SONAME: libNAME.so.MAJOR.
soname=$(sed -n 's/.*(SONAME).*\[\(.*\)\]$/\1/p' <<<"$dynamic")
stem=${name%%.so*}
major='[0-9]+'
if [[ $name =~ ^${stem}\.so\.([0-9]+) ]]; then
  major=${BASH_REMATCH[1]}
fi
if [[ ! $soname =~ ^${stem}\.so\.${major}$ ]]; then
  fail "SONAME is '${soname}', expected ${stem}.so.${major//\[0-9\]+/MAJOR}"
fi

# The names the version script exports, and its version nodes (which the
# linker may list as absolute symbols of their own).
promised=$(perl -0ne '
  s{/\*.*?\*/}{}gs;
  while (/global:(.*?)(?:local:|\})/gs) {
    for (split /;/, $1) { s/^\s+|\s+$//g; print "$_\n" if length }
  }' "$map" | sort -u)
nodes=$(perl -0ne 's{/\*.*?\*/}{}gs; print "$1\n" while /(\w+)\s*\{/g' "$map")
if [ -z "$promised" ]; then
  fail "$(basename "$map") lists no global names"
fi

# Columns of --dyn-syms: Num Value Size Type Bind Vis Ndx Name[@version].
exported=$("$readelf" --dyn-syms -W "$lib" | awk -v nodes="$nodes" '
  BEGIN { n = split(nodes, list, "\n"); for (i = 1; i <= n; i++) node[list[i]] = 1 }
  ($5 == "GLOBAL" || $5 == "WEAK") && $7 != "UND" {
    sym = $8; sub(/@.*/, "", sym)
    if (!($7 == "ABS" && sym in node)) print sym
  }' | sort -u)

extra=$(comm -13 <(echo "$promised") <(echo "$exported") | sed '/^$/d')
missing=$(comm -23 <(echo "$promised") <(echo "$exported") | sed '/^$/d')
if [ -n "$extra" ]; then
  fail "exported but not in $(basename "$map"): $(echo $extra)"
fi
if [ -n "$missing" ]; then
  fail "in $(basename "$map") but not exported: $(echo $missing)"
fi

# The calls glibc offers in a 32-bit time_t form and, with _TIME_BITS=64,
# under a _time64 name of their own.
time32_calls='
  adjtime adjtimex aio_suspend clock_adjtime clock_getres clock_gettime
  clock_nanosleep clock_settime cnd_timedwait ctime ctime_r difftime fcntl
  fcntl64 fstat fstat64 fstatat fstatat64 futimens futimes futimesat
  getitimer getrusage getsockopt gettimeofday gmtime gmtime_r ioctl
  localtime localtime_r lstat lstat64 lutimes mktime mq_timedreceive
  mq_timedsend mtx_timedlock nanosleep ntp_adjtime ntp_gettime ntp_gettimex
  ppoll pselect pthread_clockjoin_np pthread_cond_clockwait
  pthread_cond_timedwait pthread_mutex_clocklock pthread_mutex_timedlock
  pthread_rwlock_clockrdlock pthread_rwlock_clockwrlock
  pthread_rwlock_timedrdlock pthread_rwlock_timedwrlock pthread_timedjoin_np
  recvmmsg recvmsg sched_rr_get_interval select sem_clockwait sem_timedwait
  semtimedop sendmmsg sendmsg setitimer setsockopt settimeofday sigtimedwait
  stat stat64 stime thrd_sleep time timegm timelocal timer_gettime
  timer_settime timerfd_gettime timerfd_settime timespec_get timespec_getres
  utime utimensat utimes wait3 wait4 __fxstat __fxstat64 __fxstatat
  __fxstatat64 __lxstat __lxstat64 __xstat __xstat64'
if "$readelf" -h -W "$lib" | grep -q 'Class:[[:space:]]*ELF32'; then
  time32=$("$readelf" --dyn-syms -W "$lib" | awk -v calls="$time32_calls" '
    BEGIN { n = split(calls, list); for (i = 1; i <= n; i++) old[list[i]] = 1 }
    $7 == "UND" { sym = $8; sub(/@.*/, "", sym); if (sym in old) print sym }' | sort -u)
  if [ -n "$time32" ]; then
    fail "binds calls of the 32-bit time_t (build with -D_TIME_BITS=64): $(echo $time32)"
  fi
fi

if [ $status -eq 0 ]; then
  count=$(echo "$exported" | sed '/^$/d' | wc -l)
  echo "check-abi: $name: NEEDED $(echo $needed), SONAME $soname, $count symbols as in $(basename "$map")"
fi
exit $status
