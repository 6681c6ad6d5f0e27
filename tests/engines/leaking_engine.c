/* A deliberately careless engine for the tests of the engine check, one
   fault a method, each of a kind the check must find:

     "giveBack", text        reads the text and gives it back: no fault
     "keepText", text        reads the text and never gives it back
     "keepOnFailure", values, factor
                             gives the values back only when the factor reads
     "leaveError"            a result routine fails (a negative count) and the
                             engine reports success all the same
     "crash"                 ends the process with SIGSEGV
     "giveBackTwice", values gives the array back twice

   Built by the tests against the installed contract header. */
#include <signal.h>
#include <stdio.h>
#include <string.h>

#include <plotvane/engine_contract.h>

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
        /* text is not given back */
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
    } else {
        outcome = failWith(message, "unknown method or wrong arguments");
    }
    table->freeString(name);
    return outcome;
}
