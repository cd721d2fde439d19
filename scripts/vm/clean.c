/*
 * zel-vm-clean - empties directories of the ARMv7 VM between two tests:
 * whatever a test left in /tmp and /dev/mqueue (lock files, queues,
 * scratch directories) goes, the directories stay.
 *
 *   zel-vm-clean [-k NAME]... DIR...
 *
 * -k keeps an entry NAME at the top of each DIR: the build tree itself
 * when it lies under /tmp, as a clone of the project may.
 *
 * busybox's rm stats each name first, and its 32-bit stat fails with
 * EOVERFLOW for a file made past 2038; this one never stats: the type
 * comes from the directory entry, and each name is unlinked as it is.
 */
#define _POSIX_C_SOURCE 200809L
#define _DEFAULT_SOURCE

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

_Static_assert(sizeof(off_t) == 8, "build with -D_TIME_BITS=64 -D_FILE_OFFSET_BITS=64");

static char **kept;
static int keptCount;

static int isKept(const char *name)
{
    for (int i = 0; i < keptCount; i++)
        if (!strcmp(kept[i], name))
            return 1;
    return 0;
}

/* Removes everything in the directory @p fd but, at the @p top, the kept
 * names; 0, or -1 when something stays. */
static int empty(int fd, int top)
{
    DIR *dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return -1;
    }
    int rc = 0;
    struct dirent *e;
    while ((e = readdir(dir)) != NULL) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..") || (top && isKept(e->d_name)))
            continue;
        if (e->d_type == DT_DIR) {
            int sub = openat(dirfd(dir), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
            if (sub < 0 || empty(sub, 0) != 0 || unlinkat(dirfd(dir), e->d_name, AT_REMOVEDIR) != 0)
                rc = -1;
        } else if (unlinkat(dirfd(dir), e->d_name, 0) != 0) {
            rc = -1;
        }
    }
    closedir(dir);
    return rc;
}

int main(int argc, char **argv)
{
    int rc = 0, i = 1;
    kept = argv;
    for (; i + 1 < argc && !strcmp(argv[i], "-k"); i += 2)
        kept[keptCount++] = argv[i + 1];
    for (; i < argc; i++) {
        int fd = open(argv[i], O_RDONLY | O_DIRECTORY);
        if (fd < 0 || empty(fd, 1) != 0) {
            fprintf(stderr, "zel-vm-clean: %s: not everything removed: %s\n", argv[i], strerror(errno));
            rc = 1;
        }
    }
    return rc;
}
