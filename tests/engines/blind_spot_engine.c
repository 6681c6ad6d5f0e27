/* Stand-in engines for what the engine check must see although the engine's
   calls look sound from inside the process. Each build is chosen by one
   compile definition, which decides what "act" does:

     BLIND_SPOT_FORK           forks; both processes return success and go on
     BLIND_SPOT_SESSION        starts a process in a session of its own, which
                               outlives the call and the check's child
     BLIND_SPOT_ODD_OUTPUT     writes "café" and bytes that are no UTF-8 to
                               stdout and to stderr
     BLIND_SPOT_FILE_LIMIT     limits the size of files this process writes to
                               0 bytes, as a full disk would refuse them
     BLIND_SPOT_FULL_DISK      writes a file into the working folder until the
                               file system is full
     (none)                    "act" does nothing

   and, in every build:

     "giveBack", text          reads the text and gives it back: no fault
     "giveBackNumbers", values reads the numbers and gives them back
     "keepSecond", a, b        reads a, gives it back, reads b and keeps it;
                               the allocator may hand out the same block twice

   Built by the tests against the installed contract header. */
#define _POSIX_C_SOURCE 200809L

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <plotvane/engine_contract.h>

static int32_t failWith(char *message, const char *text) {
    snprintf(message, kMessageBufferSize, "%s", text);
    return 0;
}

static void act(void) {
#if defined(BLIND_SPOT_FORK)
    (void)fork();
#elif defined(BLIND_SPOT_SESSION)
    if (fork() == 0) {
        setsid();
        sleep(300);
        _exit(0);
    }
#elif defined(BLIND_SPOT_ODD_OUTPUT)
    fputs("caf\xc3\xa9 \xff\xfe\n", stdout);
    fputs("caf\xc3\xa9 \xff\xfe\n", stderr);
    fflush(NULL);
#elif defined(BLIND_SPOT_FILE_LIMIT)
    struct rlimit limit;
    signal(SIGXFSZ, SIG_IGN); /* a write beyond the limit fails instead */
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = 0;
    setrlimit(RLIMIT_FSIZE, &limit);
#elif defined(BLIND_SPOT_FULL_DISK)
    static char block[65536];
    int descriptor = open("filler", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    while (descriptor >= 0 && write(descriptor, block, sizeof block) > 0) {
    }
    if (descriptor >= 0) {
        close(descriptor);
    }
#endif
}

PLOTVANE_ENGINE_EXPORT int32_t PLOTVANE_CDECL runMethod(const ConversionTable *table, int32_t count,
                                                        ObjectHandle *arguments, ObjectHandle *result,
                                                        char *message) PLOTVANE_NOEXCEPT {
    char *name, *text;
    double *values;
    int32_t n;
    int32_t outcome = 1;
    (void)result;
    if (count < 1 || !table->toString(arguments[0], &name)) {
        return failWith(message, "no method name");
    }
    if (strcmp(name, "giveBack") == 0 && count == 2 && table->toString(arguments[1], &text)) {
        table->freeString(text);
    } else if (strcmp(name, "giveBackNumbers") == 0 && count == 2 &&
               table->toDoubleArray(arguments[1], &values, &n)) {
        table->freeDoubleArray(values);
    } else if (strcmp(name, "keepSecond") == 0 && count == 3 && table->toString(arguments[1], &text)) {
        table->freeString(text);
        if (!table->toString(arguments[2], &text)) {
            outcome = failWith(message, "keepSecond: the second text did not read");
        }
    } else if (strcmp(name, "act") == 0) {
        act();
    } else {
        outcome = failWith(message, "unknown method or wrong arguments");
    }
    table->freeString(name);
    return outcome;
}
