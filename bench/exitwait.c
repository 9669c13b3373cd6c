// Sends SIGTERM to a process and waits until every process of its session
// (the process tree the benchmark started with setsid) has ended. Prints the
// milliseconds from the signal to the last exit and the number of processes,
// on standard output or appended to OUT_FILE. The pid is given directly or
// read from a file (@FILE).
//
//   exitwait PID|@FILE [TIMEOUT_S [OUT_FILE]]

#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#define MAX_PROCS 512

static double now_ms(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// The session of a process, or -1 when it is gone or a zombie.
static long session_of(long pid) {
    char path[64], buf[1024];
    snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    FILE *f = fopen(path, "r");
    if (!f) return -1;
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    buf[n] = 0;
    char *close = strrchr(buf, ')');
    if (!close) return -1;
    char state;
    long ppid, pgrp, session;
    if (sscanf(close + 1, " %c %ld %ld %ld", &state, &ppid, &pgrp, &session) != 4) return -1;
    if (state == 'Z' || state == 'X') return -1;
    return session;
}

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: exitwait PID|@FILE [TIMEOUT_S [OUT_FILE]]\n");
        return 2;
    }
    long pid = 0;
    if (argv[1][0] == '@') {
        FILE *f = fopen(argv[1] + 1, "r");
        if (!f || fscanf(f, "%ld", &pid) != 1) {
            fprintf(stderr, "exitwait: no pid in %s\n", argv[1] + 1);
            return 2;
        }
        fclose(f);
    } else {
        pid = strtol(argv[1], NULL, 10);
    }
    double timeout_ms = (argc > 2 ? atof(argv[2]) : 10.0) * 1e3;
    long session = session_of(pid);
    if (session < 0) {
        fprintf(stderr, "exitwait: process %ld is not running\n", pid);
        return 2;
    }

    struct pollfd fds[MAX_PROCS];
    int count = 0;
    DIR *proc = opendir("/proc");
    struct dirent *entry;
    while (proc && (entry = readdir(proc)) && count < MAX_PROCS) {
        char *end;
        long other = strtol(entry->d_name, &end, 10);
        if (*end || other <= 0 || session_of(other) != session) continue;
        int fd = (int)syscall(SYS_pidfd_open, (pid_t)other, 0);
        if (fd < 0) continue;
        fds[count].fd = fd;
        fds[count].events = POLLIN;
        count++;
    }
    if (proc) closedir(proc);

    double start = now_ms();
    if (kill((pid_t)pid, SIGTERM) != 0) {
        perror("exitwait: kill");
        return 2;
    }
    int left = count;
    while (left > 0) {
        int waited = (int)(timeout_ms - (now_ms() - start));
        if (waited <= 0) {
            fprintf(stderr, "exitwait: %d of %d processes still running\n", left, count);
            return 1;
        }
        int ready = poll(fds, (nfds_t)count, waited);
        if (ready < 0 && errno != EINTR) {
            perror("exitwait: poll");
            return 2;
        }
        for (int i = 0; i < count; i++) {
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                close(fds[i].fd);
                fds[i].fd = -1;  // poll ignores negative descriptors
                left--;
            }
        }
    }
    double elapsed = now_ms() - start;
    FILE *out = argc > 3 ? fopen(argv[3], "a") : stdout;
    if (!out) {
        perror("exitwait: output file");
        return 2;
    }
    fprintf(out, "%.3f %d\n", elapsed, count);
    if (out != stdout) fclose(out);
    return 0;
}
