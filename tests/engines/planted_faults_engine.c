/* The engine the engine check's tests check: beside one sound method, each
   method plants on purpose one fault (a leak, a crash, a block freed twice,
   a failure ignored, ...) or one thing an engine can do to its process
   (output, a flood, a hang, a child left running), each of a kind the check
   must report at its call:

     "giveBack", text        reads the text and gives it back: no fault
     "keepText", text        reads the text, says so on stderr and never gives it back
     "keepOnFailure", values, factor
                             gives the values back only when the factor reads
     "leaveError"            a result routine fails (a negative count) and the
                             engine reports success all the same
     "crash"                 ends the process with SIGSEGV
     "giveBackTwice", values frees the array twice
     "ignoreFailure", value  returns success although reading the value failed
     "resultTwice"           makes two result objects, the first one lost
     "storeThenFail"         stores a result and then returns 0
     "failSilently"          returns 0 with an empty message
     "keepHandle", value     keeps the value's handle after the call
     "useKeptHandle"         reads the handle kept by an earlier call
     "say", text             writes the text to stdout and to stderr
     "flood"                 writes to stdout without end
     "sleep"                 never returns
     "spawn"                 starts a process that keeps the output pipes open
     "closeDescriptors"      closes every file descriptor above 2
     "crashAtExit"           makes the process end with SIGSEGV at its exit

   Built by the tests against the installed contract header. */
#define _POSIX_C_SOURCE 200809L

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <plotvane/engine_contract.h>

static ObjectHandle keptHandle = NULL;

static void crashNow(void) { raise(SIGSEGV); }

static int32_t failWith(char *message, const char *text) {
    snprintf(message, kMessageBufferSize, "%s", text);
    return 0;
}

PLOTVANE_ENGINE_EXPORT int32_t PLOTVANE_CDECL runMethod(const ConversionTable *table, int32_t count,
                                                        ObjectHandle *arguments, ObjectHandle *result,
                                                        char *message) PLOTVANE_NOEXCEPT {
    char *name, *text;
    double *values, factor;
    int32_t n;
    int32_t outcome = 1;
    if (count < 1 || !table->toString(arguments[0], &name)) {
        return failWith(message, "no method name");
    }
    if (strcmp(name, "giveBack") == 0 && count == 2 && table->toString(arguments[1], &text)) {
        table->freeString(text);
    } else if (strcmp(name, "keepText") == 0 && count == 2 && table->toString(arguments[1], &text)) {
        fprintf(stderr, "keepText: keeping \"%s\"\n", text); /* and never giving it back */
    } else if (strcmp(name, "keepOnFailure") == 0 && count == 3 &&
               table->toDoubleArray(arguments[1], &values, &n)) {
        if (table->toDouble(arguments[2], &factor)) {
            table->freeDoubleArray(values);
        } else {
            outcome = failWith(message, "keepOnFailure: the factor is not a number");
        }
    } else if (strcmp(name, "leaveError") == 0) {
        table->fromDoubleArray(NULL, -1, result);
    } else if (strcmp(name, "crash") == 0) {
        raise(SIGSEGV);
    } else if (strcmp(name, "giveBackTwice") == 0 && count == 2 &&
               table->toDoubleArray(arguments[1], &values, &n)) {
        table->freeDoubleArray(values);
        table->freeDoubleArray(values);
    } else if (strcmp(name, "ignoreFailure") == 0 && count == 2) {
        factor = 0.0;
        (void)table->toDouble(arguments[1], &factor);
        table->fromDouble(factor, result);
    } else if (strcmp(name, "resultTwice") == 0) {
        table->fromInt(1, result);
        table->fromInt(2, result);
    } else if (strcmp(name, "storeThenFail") == 0) {
        table->fromInt(1, result);
        outcome = failWith(message, "storeThenFail: failed after storing");
    } else if (strcmp(name, "failSilently") == 0) {
        outcome = 0;
    } else if (strcmp(name, "keepHandle") == 0 && count == 2) {
        keptHandle = arguments[1];
    } else if (strcmp(name, "useKeptHandle") == 0 && keptHandle != NULL) {
        if (table->toString(keptHandle, &text)) {
            table->freeString(text);
        } else {
            outcome = failWith(message, "useKeptHandle: the kept handle did not read");
        }
    } else if (strcmp(name, "say") == 0 && count == 2 && table->toString(arguments[1], &text)) {
        printf("%s on stdout\n", text);
        fprintf(stderr, "%s on stderr\n", text);
        table->freeString(text);
    } else if (strcmp(name, "flood") == 0) {
        for (;;) {
            fputs("flooding the output without end\n", stdout);
        }
    } else if (strcmp(name, "sleep") == 0) {
        for (;;) {
            sleep(60);
        }
    } else if (strcmp(name, "spawn") == 0) {
        if (fork() == 0) {
            sleep(600);
            _exit(0);
        }
    } else if (strcmp(name, "closeDescriptors") == 0) {
        for (n = 3; n < 1024; ++n) {
            close(n);
        }
    } else if (strcmp(name, "crashAtExit") == 0) {
        atexit(crashNow);
    } else {
        outcome = failWith(message, "unknown method or wrong arguments");
    }
    table->freeString(name);
    return outcome;
}
