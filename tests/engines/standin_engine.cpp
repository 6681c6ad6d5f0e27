// A stand-in chart engine for the tests. It binds to the entry contract and
// lets a test drive any table routine on any argument and observe the
// outcome. Being test code, it also uses the interpreter's API directly to
// inspect pending exceptions and to package what it observed.
//
// callMethod(name, ...) where name is one of:
//   "identity"                 text naming this copy of the engine
//   "none"                     success, no result
//   "fail", text               failure with that message
//   "count"                    number of arguments
//   (no arguments)             fails with "no method name", or with another
//                              text if the handle array was not null
//   "args", ...                tuple of the very handles received
//   "table"                    bytes: table address, then its 17 slots
//   "read", routine, object    (rc, pending exception or None, value)
//   "readAfterFailure", routine, object[, first]  the same after a failed
//                              toDouble(first), None by default, whose
//                              exception is left pending
//   "makeAfterFailure", routine, first, params...  makeProbe after a failed
//                              toDouble(first) whose exception is left pending
//   "make", routine, params... stores the routine's object as the result
//   "makeProbe", routine, params...  (rc, object or None, isNull, exception)
//   "makeDiscard", routine, params...  makes it, drops it, stores nothing
//   "failRead", object[, result]  toDouble (failing), then success with
//                              fromInt(result) or no result
//   "numberElseText", object   toDouble, else toString: float or bytes
//   "failWithResult"           stores an object, then reports failure
//   "noTerminator"             fills the message buffer without a NUL
//   "badUtf8Message"           a message that is not UTF-8
//   "returnCode", value        returns value (any 32-bit pattern) with no
//                              result, having written a message
//   "badTextThenResult"        fromString of invalid UTF-8, dropped, then
//                              success with fromInt(7)
//   "badTextThenRead", object  fromString of invalid UTF-8, dropped, then
//                              toDouble(object) (whatever it runs), then
//                              success with no result
//   "readThenBadText", object  the same the other way round: toDouble(object)
//                              first, then fromString of invalid UTF-8
//   "readThen", next, routine, object[, second]  reads object with routine,
//                              then: "retry" reads second with toDouble and
//                              succeeds with fromDouble of it (no result if
//                              that fails too); "fail" reports failure with
//                              "reading failed"; "result" has stored
//                              fromDouble(2.5) before the reading and succeeds
//   "misuseRead", routine, misuse, object  an argument routine given a null
//                              "handle", or a null "storage" (for arrays
//                              also only a null "array" or "count"):
//                              (rc, pending exception or None)
//   "misuseMake", routine, misuse[, length]  a result routine given a null
//                              "storage", or (fromBytes, fromDoubleArray) a
//                              "null block" or a "live block" of that length;
//                              then success with what it stored, after
//                              failing with "routine returned 0" if it did
//   "releaseNulls"             every release routine given null; no result
//   "sum", routine, object     the sum of toDoubleArray's or toIntArray's
//                              elements, as a float
//   "releaseCrosswise", object the sum of both, each array released through
//                              the other array's release routine
//   "overlap", object          reads object with toDouble while it counts the
//                              calls of this method in progress in the
//                              process; the most it has seen at once
//   "hold", slot, object...    keeps each object's reading past the call in
//                              slot (0-63): a text by toString, anything
//                              else by toDoubleArray; no result
//   "releaseHeld", slot, order frees what slot holds, first kept first
//                              (order 0), last kept first (1) or texts and
//                              arrays alternately from both ends (2), each
//                              read just before: a list of the texts' bytes
//                              and the arrays' sums, in the order kept
//   "spin", microseconds       engine code that runs that long, checking
//                              all along that no other engine code runs
//   "spinRead", object, microseconds  the same in two halves, toDouble(object)
//                              in between; the number read
//   "overlaps"                 how many times engine code of "spin" or
//                              "spinRead" found other engine code running
#include "standin_routines.h"

#include <atomic>
#include <chrono>

namespace standin {
namespace {

// Writes a failure text (bounded, terminated) and returns 0.
int32_t failWith(char *message, const char *text) {
    size_t length = strlen(text);
    if (length >= kMessageBufferSize) length = kMessageBufferSize - 1;
    memcpy(message, text, length);
    message[length] = '\0';
    return 0;
}

// The method name of a call, read through the table as the engine would.
bool methodName(const ConversionTable *T, ObjectHandle object, char *name, size_t capacity) {
    char *text = nullptr;
    if (!T->toString(object, &text)) return false;
    strncpy(name, text, capacity - 1);
    name[capacity - 1] = '\0';
    T->freeString(text);
    return true;
}

// One call in progress: what runMethod received, and the routine named by
// args[1] (empty if there is none).
struct Call {
    const ConversionTable *table;
    int32_t count;
    ObjectHandle *args;
    ObjectHandle *result;
    char *message;
    const char *routine;
};

// Each method in a function of its own, so that a nested call costs the
// stack only the frames of the method it runs.
#define STANDIN_METHOD(name) __attribute__((noinline)) int32_t name(const Call &c)

STANDIN_METHOD(identity) { return c.table->fromString(STANDIN_IDENTITY, c.result); }

STANDIN_METHOD(none) {
    (void)c;
    return 1;
}

STANDIN_METHOD(fail) {
    char *text = nullptr;
    if (c.count < 2 || !c.table->toString(c.args[1], &text)) return failWith(c.message, "fail needs a text");
    failWith(c.message, text);
    c.table->freeString(text);
    return 0;
}

STANDIN_METHOD(countArguments) { return c.table->fromInt(c.count, c.result); }

STANDIN_METHOD(argumentTuple) {
    PyObject *tuple = PyTuple_New(c.count);
    for (int32_t i = 0; i < c.count; ++i) {
        Py_INCREF(c.args[i]);
        PyTuple_SetItem(tuple, i, c.args[i]);
    }
    *c.result = tuple;
    return 1;
}

STANDIN_METHOD(tableBytes) {
    char bytes[18 * sizeof(void *)];
    const void *address = c.table;
    memcpy(bytes, &address, sizeof address);
    memcpy(bytes + sizeof(void *), c.table, sizeof *c.table);
    return c.table->fromBytes(bytes, static_cast<int32_t>(sizeof bytes), c.result);
}

STANDIN_METHOD(returnCode) {
    int32_t code = 0;
    if (c.count < 2 || !c.table->toInt(c.args[1], &code)) return failWith(c.message, "returnCode needs a number");
    failWith(c.message, "returned by returnCode");
    return code;
}

STANDIN_METHOD(badTextThenResult) {
    PyObject *made = nullptr;
    c.table->fromString("a\xff", &made);
    Py_XDECREF(made);
    return c.table->fromInt(7, c.result);
}

// badTextThenRead and readThenBadText.
int32_t badTextAndRead(const Call &c, bool readFirst) {
    if (c.count < 2) return failWith(c.message, "unknown method");
    double d;
    if (readFirst) c.table->toDouble(c.args[1], &d);
    PyObject *made = nullptr;
    c.table->fromString("a\xff", &made);
    Py_XDECREF(made);
    if (!readFirst) c.table->toDouble(c.args[1], &d);
    return 1;
}

STANDIN_METHOD(badTextThenRead) { return badTextAndRead(c, false); }
STANDIN_METHOD(readThenBadText) { return badTextAndRead(c, true); }

STANDIN_METHOD(read) {
    if (c.count != 3) return failWith(c.message, "unknown method");
    *c.result = readWith(c.table, c.routine, c.args[2]);
    return 1;
}

// Fails toDouble(first) and leaves its exception pending; false (having
// written the message) if that reading succeeded or left nothing pending.
bool failFirst(const Call &c, ObjectHandle first) {
    double d;
    if (c.table->toDouble(first, &d) || PyErr_Occurred() == nullptr) {
        failWith(c.message, "expected a pending exception");
        return false;
    }
    return true;
}

STANDIN_METHOD(readAfterFailure) {
    if (c.count != 3 && c.count != 4) return failWith(c.message, "unknown method");
    if (!failFirst(c, c.count == 4 ? c.args[3] : Py_None)) return 0;
    *c.result = readWith(c.table, c.routine, c.args[2]);
    return 1;
}

STANDIN_METHOD(makeAfterFailure) {
    if (c.count < 3) return failWith(c.message, "unknown method");
    if (!failFirst(c, c.args[2])) return 0;
    *c.result = makeProbe(c.table, c.routine, c.args + 3, c.count - 3);
    return 1;
}

STANDIN_METHOD(make) {
    if (c.count < 2) return failWith(c.message, "unknown method");
    return makeWith(c.table, c.routine, c.args + 2, c.count - 2, c.result) == 1 ? 1 : failWith(c.message, "make failed");
}

STANDIN_METHOD(makeDiscard) {
    if (c.count < 2) return failWith(c.message, "unknown method");
    PyObject *made = nullptr;
    int32_t rc = makeWith(c.table, c.routine, c.args + 2, c.count - 2, &made);
    Py_XDECREF(made);
    return rc == 1 ? 1 : failWith(c.message, "make failed");
}

STANDIN_METHOD(makeProbeMethod) {
    if (c.count < 2) return failWith(c.message, "unknown method");
    *c.result = makeProbe(c.table, c.routine, c.args + 2, c.count - 2);
    return 1;
}

// Adds the items of object, read as an array of Element, to *total.
template <typename Element>
bool addItems(const ConversionTable *T, ObjectHandle object, double *total) {
    Element *a = nullptr;
    int32_t n = 0;
    if (!readArray(T, object, &a, &n)) return false;
    for (int32_t i = 0; i < n; ++i) *total += a[i];
    releaseArray(T, a, n);
    return true;
}

STANDIN_METHOD(sum) {
    if (c.count != 3) return failWith(c.message, "unknown method");
    double total = 0;
    if (strcmp(c.routine, "toDoubleArray") == 0) {
        if (!addItems<double>(c.table, c.args[2], &total)) return failWith(c.message, "not an array of numbers");
    } else if (!addItems<int32_t>(c.table, c.args[2], &total)) {
        return failWith(c.message, "not an array of integers");
    }
    return c.table->fromDouble(total, c.result);
}

STANDIN_METHOD(releaseCrosswise) {
    if (c.count != 2) return failWith(c.message, "unknown method");
    double *doubles = nullptr;
    int32_t *ints = nullptr;
    int32_t doubleCount = 0, intCount = 0;
    if (!c.table->toDoubleArray(c.args[1], &doubles, &doubleCount)) return failWith(c.message, "not an array of numbers");
    if (!c.table->toIntArray(c.args[1], &ints, &intCount)) {
        c.table->freeDoubleArray(doubles);
        return failWith(c.message, "not an array of integers");
    }
    double total = 0;
    for (int32_t i = 0; i < doubleCount; ++i) total += doubles[i];
    for (int32_t i = 0; i < intCount; ++i) total += ints[i];
    c.table->freeIntArray(doubles);
    c.table->freeDoubleArray(ints);
    return c.table->fromDouble(total, c.result);
}

STANDIN_METHOD(failRead) {
    if (c.count < 2) return failWith(c.message, "unknown method");
    double d;
    if (c.table->toDouble(c.args[1], &d)) return failWith(c.message, "expected the reading to fail");
    if (c.count >= 3) {
        int32_t v = 0;
        if (!c.table->toInt(c.args[2], &v)) return failWith(c.message, "result is not a number");
        return c.table->fromInt(v, c.result);
    }
    return 1;
}

STANDIN_METHOD(numberElseText) {
    if (c.count < 2) return failWith(c.message, "unknown method");
    double d;
    if (c.table->toDouble(c.args[1], &d)) return c.table->fromDouble(d, c.result);
    char *text = nullptr;
    if (!c.table->toString(c.args[1], &text)) return failWith(c.message, "neither number nor text");
    int32_t rc = c.table->fromBytes(text, static_cast<int32_t>(strlen(text)), c.result);
    c.table->freeString(text);
    return rc;
}

// Reads with the named routine and leaves its exception pending, as a
// routine that failed leaves it (readWith takes it, to report it).
void readLeavingException(const ConversionTable *T, const char *routine, ObjectHandle object) {
    PyObject *probe = readWith(T, routine, object);
    PyObject *type = nullptr, *value = nullptr, *trace = nullptr;
    PyObject *left = PyTuple_Check(probe) ? PyTuple_GetItem(probe, 1) : nullptr;  // borrowed
    if (left != nullptr && left != Py_None) {
        value = left;
        Py_INCREF(value);
        type = PyObject_Type(value);
        trace = PyException_GetTraceback(value);
    }
    Py_DECREF(probe);
    PyErr_Restore(type, value, trace);
}

STANDIN_METHOD(readThen) {
    if (c.count < 4) return failWith(c.message, "unknown method");
    const char *next = c.routine;  // args[1]
    char routine[32];
    if (!methodName(c.table, c.args[2], routine, sizeof routine)) return failWith(c.message, "routine name is not text");
    if (strcmp(next, "result") == 0) c.table->fromDouble(2.5, c.result);
    readLeavingException(c.table, routine, c.args[3]);
    if (strcmp(next, "fail") == 0) return failWith(c.message, "reading failed");
    if (strcmp(next, "retry") == 0 && c.count >= 5) {
        double d;
        if (c.table->toDouble(c.args[4], &d)) return c.table->fromDouble(d, c.result);
    }
    return 1;
}

STANDIN_METHOD(misuseReadMethod) {
    char misuse[16] = "";
    if (c.count != 4 || !methodName(c.table, c.args[2], misuse, sizeof misuse)) return failWith(c.message, "misuse is not text");
    int32_t rc = misuseRead(c.table, c.routine, misuse, c.args[3]);
    if (rc < 0) return failWith(c.message, "unknown routine");
    PyObject *exception = takeException();
    *c.result = Py_BuildValue("(i,N)", rc, exception);
    return 1;
}

STANDIN_METHOD(misuseMakeMethod) {
    char misuse[16] = "";
    int32_t length = 0;
    if (c.count < 3 || !methodName(c.table, c.args[2], misuse, sizeof misuse)) return failWith(c.message, "misuse is not text");
    if (c.count >= 4 && !c.table->toInt(c.args[3], &length)) return failWith(c.message, "length is not a number");
    PyObject *made = nullptr;
    int32_t rc = misuseMake(c.table, c.routine, misuse, length, &made);
    if (rc < 0) return failWith(c.message, "unknown routine");
    if (rc != 1) {
        Py_XDECREF(made);
        return failWith(c.message, "routine returned 0");
    }
    *c.result = made;
    return 1;
}

STANDIN_METHOD(releaseNulls) {
    (void)c;
    c.table->freeString(nullptr);
    c.table->freeStringArray(nullptr, 5);
    c.table->freeDoubleArray(nullptr);
    c.table->freeIntArray(nullptr);
    return 1;
}

STANDIN_METHOD(failWithResult) {
    c.table->fromInt(7, c.result);
    return failWith(c.message, "failed with a result");
}

STANDIN_METHOD(noTerminator) {
    memset(c.message, 'A', kMessageBufferSize);
    return 0;
}

std::atomic<int> overlapsInProgress{0};
std::atomic<int> mostOverlaps{0};

STANDIN_METHOD(overlap) {
    if (c.count != 2) return failWith(c.message, "unknown method");
    int now = overlapsInProgress.fetch_add(1) + 1;
    int most = mostOverlaps.load();
    while (now > most && !mostOverlaps.compare_exchange_weak(most, now)) {
    }
    double value = 0;
    bool read = c.table->toDouble(c.args[1], &value) != 0;
    overlapsInProgress.fetch_sub(1);
    if (!read) return failWith(c.message, "not a number");
    return c.table->fromDouble(static_cast<double>(mostOverlaps.load()), c.result);
}

// What "hold" keeps: per slot, texts and arrays in the order kept. Only the
// store itself is locked, never a table routine's run.
constexpr int kHeldSlots = 64;
constexpr int kMostHeld = 64;
struct Held {
    char *text;  // a toString text, or null for an array
    double *array;
    int32_t count;
};
struct HeldSlot {
    Held items[kMostHeld];
    int count;
};
HeldSlot heldSlots[kHeldSlots];
// A spin lock: the C++ library of MinGW's win32 thread model has no
// std::mutex, and the store is held for a few stores only.
std::atomic_flag heldLock = ATOMIC_FLAG_INIT;

class HeldStoreLock {
public:
    HeldStoreLock() {
        while (heldLock.test_and_set(std::memory_order_acquire)) {
        }
    }
    ~HeldStoreLock() { heldLock.clear(std::memory_order_release); }
    HeldStoreLock(const HeldStoreLock &) = delete;
    HeldStoreLock &operator=(const HeldStoreLock &) = delete;
};

// The slot named by a call's second argument, or -1.
int heldSlot(const Call &c) {
    int32_t slot = -1;
    if (c.count < 2 || !c.table->toInt(c.args[1], &slot) || slot < 0 || slot >= kHeldSlots) return -1;
    return slot;
}

STANDIN_METHOD(hold) {
    int slot = heldSlot(c);
    if (slot < 0) return failWith(c.message, "hold needs a slot");
    for (int32_t i = 2; i < c.count; ++i) {
        Held held = {nullptr, nullptr, 0};
        bool read = PyUnicode_Check(c.args[i]) ? c.table->toString(c.args[i], &held.text) != 0
                                               : c.table->toDoubleArray(c.args[i], &held.array, &held.count) != 0;
        if (!read) return failWith(c.message, "hold could not read an object");
        HeldStoreLock locked;
        HeldSlot &kept = heldSlots[slot];
        if (kept.count == kMostHeld) return failWith(c.message, "the slot is full");
        kept.items[kept.count++] = held;
    }
    return 1;
}

// The position in the order kept of the step-th item to free.
int releasePosition(const HeldSlot &kept, int order, int step) {
    if (order == 0) return step;
    if (order == 1) return kept.count - 1 - step;
    return step % 2 == 0 ? step / 2 : kept.count - 1 - step / 2;
}

STANDIN_METHOD(releaseHeld) {
    int slot = heldSlot(c);
    int32_t order = 0;
    if (slot < 0 || c.count != 3 || !c.table->toInt(c.args[2], &order)) return failWith(c.message, "unknown method");
    HeldSlot kept;
    {
        HeldStoreLock locked;
        kept = heldSlots[slot];
        heldSlots[slot].count = 0;
    }
    PyObject *seen = PyList_New(kept.count);
    if (seen == nullptr) return failWith(c.message, "no list");
    for (int step = 0; step < kept.count; ++step) {
        int at = releasePosition(kept, order, step);
        Held &held = kept.items[at];
        PyObject *value;
        if (held.text != nullptr) {
            value = PyBytes_FromString(held.text);
            c.table->freeString(held.text);
        } else {
            double total = 0;
            for (int32_t i = 0; i < held.count; ++i) total += held.array[i];
            value = PyFloat_FromDouble(total);
            c.table->freeDoubleArray(held.array);
        }
        PyList_SetItem(seen, at, value);
    }
    *c.result = seen;
    return 1;
}

// Engine code of "spin" and "spinRead" in progress in the process, and how
// many times such code found other engine code running. A stretch of it
// counts itself in on entry and out when it leaves, which it does also
// around each table routine it calls, since other calls may run in there.
std::atomic<int> engineCodeRunning{0};
std::atomic<long> overlapsFound{0};

void enterEngineCode() {
    if (engineCodeRunning.fetch_add(1) != 0) overlapsFound.fetch_add(1);
}

void leaveEngineCode() { engineCodeRunning.fetch_sub(1); }

// Engine code that runs for the microseconds, looking all along for other
// engine code running; notes at most one overlap per stretch.
void spinFor(double microseconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double, std::micro>(microseconds);
    bool noted = false;
    while (std::chrono::steady_clock::now() < end) {
        if (!noted && engineCodeRunning.load() != 1) {
            overlapsFound.fetch_add(1);
            noted = true;
        }
    }
}

STANDIN_METHOD(spin) {
    double microseconds = 0;
    if (c.count != 2 || !c.table->toDouble(c.args[1], &microseconds)) return failWith(c.message, "no duration");
    enterEngineCode();
    spinFor(microseconds);
    leaveEngineCode();
    return 1;
}

STANDIN_METHOD(spinRead) {
    double microseconds = 0;
    if (c.count != 3 || !c.table->toDouble(c.args[2], &microseconds)) return failWith(c.message, "no duration");
    enterEngineCode();
    spinFor(microseconds / 2);
    leaveEngineCode();
    double value = 0;
    bool read = c.table->toDouble(c.args[1], &value) != 0;
    enterEngineCode();
    spinFor(microseconds / 2);
    leaveEngineCode();
    if (!read) return failWith(c.message, "not a number");
    return c.table->fromDouble(value, c.result);
}

STANDIN_METHOD(overlaps) { return c.table->fromInt(static_cast<int32_t>(overlapsFound.load()), c.result); }

STANDIN_METHOD(badUtf8Message) { return failWith(c.message, "bad \xff\xfe message"); }

struct Method {
    const char *name;
    int32_t (*run)(const Call &c);
    bool readsRoutine;  // whether args[1], if given, is read as a name first
};

const Method methods[] = {
    {"identity", identity, false},
    {"none", none, false},
    {"fail", fail, false},
    {"count", countArguments, false},
    {"args", argumentTuple, false},
    {"table", tableBytes, false},
    {"returnCode", returnCode, false},
    {"badTextThenResult", badTextThenResult, false},
    {"badTextThenRead", badTextThenRead, false},
    {"readThenBadText", readThenBadText, false},
    {"failRead", failRead, false},
    {"numberElseText", numberElseText, false},
    {"releaseCrosswise", releaseCrosswise, false},
    {"releaseNulls", releaseNulls, false},
    {"failWithResult", failWithResult, false},
    {"noTerminator", noTerminator, false},
    {"badUtf8Message", badUtf8Message, false},
    {"overlap", overlap, false},
    {"hold", hold, false},
    {"releaseHeld", releaseHeld, false},
    {"spin", spin, false},
    {"spinRead", spinRead, false},
    {"overlaps", overlaps, false},
    {"read", read, true},
    {"sum", sum, true},
    {"readAfterFailure", readAfterFailure, true},
    {"makeAfterFailure", makeAfterFailure, true},
    {"make", make, true},
    {"makeDiscard", makeDiscard, true},
    {"makeProbe", makeProbeMethod, true},
    {"readThen", readThen, true},
    {"misuseRead", misuseReadMethod, true},
    {"misuseMake", misuseMakeMethod, true},
};

// Finds the method and reads its routine name; runs it.
__attribute__((noinline)) int32_t runNamed(const char *name, Call &c) {
    const Method *method = findNamed(methods, name);
    if (method == nullptr) return failWith(c.message, "unknown method");
    char routine[32] = "";
    if (method->readsRoutine && c.count >= 2 && !methodName(c.table, c.args[1], routine, sizeof routine)) {
        return failWith(c.message, "routine name is not text");
    }
    c.routine = routine;
    return method->run(c);
}

}  // namespace
}  // namespace standin

// Test hook: the stretches of "spin" engine code running now, read through
// ctypes without any call, so that a test sees whether a call still runs.
extern "C" PLOTVANE_ENGINE_EXPORT int32_t PLOTVANE_CDECL standinEngineCodeRunning() PLOTVANE_NOEXCEPT {
    return standin::engineCodeRunning.load();
}

PLOTVANE_ENGINE_EXPORT int32_t PLOTVANE_CDECL
runMethod(const ConversionTable *table, int32_t count, ObjectHandle *args, ObjectHandle *result,
          char *message) PLOTVANE_NOEXCEPT {
    if (*result != nullptr) return standin::failWith(message, "result slot not null on entry");
    if (count == 0) {
        if (args != nullptr) return standin::failWith(message, "handle array not null for no arguments");
        return standin::failWith(message, "no method name");
    }
    char name[64];
    if (!standin::methodName(table, args[0], name, sizeof name)) {
        return standin::failWith(message, "method name is not text");
    }
    standin::Call c{table, count, args, result, message, ""};
    return standin::runNamed(name, c);
}
