/*
 * zel-vm-clock - the ARMv7 VM's wall clock, read and set with 64-bit time.
 *
 *   zel-vm-clock            prints the wall clock: seconds since the epoch
 *                           and the UTC date
 *   zel-vm-clock SECONDS    sets the wall clock to SECONDS since the epoch
 *
 * busybox's date keeps a 32-bit time_t on armhf and cannot name a second
 * past 2038-01-19 03:14:07 UTC; this one is built with _TIME_BITS=64 and
 * linked statically, so that it runs before anything else is in place.
 */
#define _POSIX_C_SOURCE 200809L

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

_Static_assert(sizeof(time_t) == 8, "build with -D_TIME_BITS=64 -D_FILE_OFFSET_BITS=64");

static int show(void)
{
    struct timespec now;
    struct tm utc;
    char text[64];

    if (clock_gettime(CLOCK_REALTIME, &now) != 0 || !gmtime_r(&now.tv_sec, &utc)) {
        fprintf(stderr, "zel-vm-clock: cannot read the clock: %s\n", strerror(errno));
        return 1;
    }
    strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &utc);
    printf("%lld %s\n", (long long)now.tv_sec, text);
    return 0;
}

int main(int argc, char **argv)
{
    if (argc == 1)
        return show();
    if (argc != 2) {
        fprintf(stderr, "usage: zel-vm-clock [SECONDS]\n");
        return 2;
    }
    char *end;
    errno = 0;
    long long seconds = strtoll(argv[1], &end, 10);
    if (errno || end == argv[1] || *end || seconds < 0) {
        fprintf(stderr, "zel-vm-clock: not a count of seconds: %s\n", argv[1]);
        return 2;
    }
    struct timespec to = {.tv_sec = (time_t)seconds, .tv_nsec = 0};
    if (clock_settime(CLOCK_REALTIME, &to) != 0) {
        fprintf(stderr, "zel-vm-clock: cannot set the clock: %s\n", strerror(errno));
        return 1;
    }
    return show();
}
