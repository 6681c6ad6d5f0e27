// The watch over every engine call of the block-counting build: a table of
// routines that pass each request on to the module's own routine and note
// what it handed out, failed or made, and an entry point around the engine's
// that judges the call when it returns. What it finds is kept as text lines
// under the check's number of the call, until the check takes them:
// "problem\t...", "kept\t<routine>\t<argument position>" for each block the
// call did not give back, "received\t<count>" for each engine call made in
// it, "returned" for a block kept by an earlier call that it gave back.
#include "call_watch.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "call_frame.h"
#include "compiler.h"
#include "conversions.h"
#include "py_ref.h"

#define PLOTVANE_HOOK extern "C" PLOTVANE_EXPORT

namespace {

// An argument routine that returned 0, and whether the engine read that
// argument again afterwards (trying another reading, as for a number or text).
struct FailedReading {
    const char *routine;
    ObjectHandle object;
    bool readAgain;
};

// A result routine's request: the object it made, null when it failed.
struct MadeResult {
    const char *routine;
    ObjectHandle object;
};

// A block an argument routine handed out: the routine, the argument's
// position in the call that read it (0 for a handle of another call) and
// that call's serial number.
struct Delivered {
    const char *routine;
    int32_t position;
    unsigned long call;
    long index;             // the check's number of that call
    bool reported = false;  // as kept, at the end of that call
};

// One engine call in progress. Calls nest when a conversion runs Python code
// that calls again, and on one thread may end in any order when that code
// switches greenlets; so the calls in progress are a list that each call
// enters at its start and leaves at its end wherever it stands in it, and no
// call is found through the one begun before it.
struct WatchedCall {
    unsigned long serial;
    long index;  // the check's number of the call under way when it began
    int32_t count;
    ObjectHandle *arguments;
    WatchedCall *before = nullptr;  // neighbours in the list of calls in progress
    WatchedCall *after = nullptr;
    std::vector<FailedReading> failedReadings;
    std::vector<MadeResult> results;
    std::vector<void *> delivered;  // blocks handed out during this call
};

EngineEntry engineEntry = nullptr;
// The call whose engine code runs on this thread now, or null between calls:
// valid from a routine's entry up to its first Python code, which may switch
// greenlets and so move it; each routine reads it on entry and puts it back
// on leaving (WatchedRoutine), as the modules' own routines do.
thread_local WatchedCall *currentCall = nullptr;
WatchedCall *callsInProgress = nullptr;  // the list's first call; engine calls run under the interpreter lock
unsigned long callsBegun = 0;
long callIndex = 0;                                 // the check's number of the call under way
std::unordered_map<void *, Delivered> outstanding;  // block -> where it went
// Where a handle was last an argument: the call and its position there.
struct PastArgument {
    long call;
    int32_t position;
};
std::unordered_map<ObjectHandle, PastArgument> pastArguments;
std::unordered_map<long, std::string> findings;  // the check's number of a call -> its findings

// Held by a watching routine for its whole run: the call it runs in, read
// on entry, put back for the engine code that the routine returns to.
class WatchedRoutine {
public:
    WatchedRoutine() noexcept : call_(currentCall) {}
    ~WatchedRoutine() { currentCall = call_; }
    WatchedRoutine(const WatchedRoutine &) = delete;
    WatchedRoutine &operator=(const WatchedRoutine &) = delete;

    WatchedCall *call() const noexcept { return call_; }

private:
    WatchedCall *const call_;
};

void enterCall(WatchedCall &call) noexcept {
    call.after = callsInProgress;
    if (callsInProgress != nullptr) {
        callsInProgress->before = &call;
    }
    callsInProgress = &call;
}

void leaveCall(WatchedCall &call) noexcept {
    (call.before != nullptr ? call.before->after : callsInProgress) = call.after;
    if (call.after != nullptr) {
        call.after->before = call.before;
    }
}

// Runs a step of bookkeeping; out of memory only loses the note.
template <typename Step>
void note(Step step) noexcept {
    try {
        step();
    } catch (...) {
    }
}

// May throw std::bad_alloc; every caller runs inside note().
void addFinding(long index, const char *kind, const std::string &text) {
    findings[index].append(kind).append("\t").append(text).append("\n");
}

// The argument's position as the calls show it (the method name is 1), or 0.
int32_t positionOf(const WatchedCall &call, ObjectHandle object) noexcept {
    for (int32_t i = 0; i < call.count; ++i) {
        if (call.arguments[i] == object) {
            return i + 1;
        }
    }
    return 0;
}

// True when object is an argument, or a result made, of a call in progress.
bool handleInReach(ObjectHandle object) noexcept {
    for (WatchedCall *call = callsInProgress; call != nullptr; call = call->after) {
        if (positionOf(*call, object) != 0) {
            return true;
        }
        for (const MadeResult &made : call->results) {
            if (made.object == object) {
                return true;
            }
        }
    }
    return false;
}

// The first step of every argument routine: false, with SystemError, for a
// handle that no call in progress was given; it may name a freed object,
// so it is not read. Otherwise marks earlier failed readings of it as read again.
bool handleAccepted(WatchedCall *call, const char *routine, ObjectHandle object) noexcept {
    if (call == nullptr || object == nullptr) {
        return true;
    }
    if (!handleInReach(object)) {
        auto past = pastArguments.find(object);
        char text[200];
        if (past != pastArguments.end()) {
            snprintf(text, sizeof text,
                     "%s was given a handle kept from call %ld (its argument %d): a handle is valid only "
                     "during its own call", routine, past->second.call, static_cast<int>(past->second.position));
        } else {
            snprintf(text, sizeof text, "%s was given a handle that is no argument of this call", routine);
        }
        note([&] { addFinding(call->index, "problem", text); });
        // Made with the engine turn given up, as a routine makes objects:
        // finalisers that the allocation sets off may call the engine.
        giveEngineTurn();
        PyErr_Format(PyExc_SystemError, "%s() was given a handle that is no argument of this call", routine);
        resumeEngineTurn();
        RoutineCall::noteFailureOfRunningCall();
        return false;
    }
    for (FailedReading &failed : call->failedReadings) {
        if (failed.object == object) {
            failed.readAgain = true;
        }
    }
    return true;
}

// Notes the outcome of an argument routine: its failure, or the block it
// handed out (none for the shared empty string or an empty array).
int32_t readingDone(WatchedCall *call, const char *routine, ObjectHandle object, int32_t outcome,
                    void *block) noexcept {
    if (call == nullptr) {
        return outcome;
    }
    if (outcome == 0) {
        note([&] { call->failedReadings.push_back({routine, object, false}); });
    } else if (block != nullptr && block != emptyString) {
        note([&] {
            outstanding[block] = Delivered{routine, positionOf(*call, object), call->serial, call->index};
            call->delivered.push_back(block);
        });
    }
    return outcome;
}

// Forgets a block given back; one that an earlier call kept is noted for the
// call that gives it back.
void givenBack(void *block) noexcept {
    if (block == nullptr) {
        return;
    }
    auto found = outstanding.find(block);
    if (found == outstanding.end()) {
        return;
    }
    if (found->second.reported) {
        WatchedCall *call = currentCall;  // the free routine's own call: it runs no Python code before this
        note([&] { addFinding(call != nullptr ? call->index : callIndex, "returned", ""); });
    }
    outstanding.erase(found);
}

int32_t resultDone(WatchedCall *call, const char *routine, int32_t outcome, ObjectHandle *result) noexcept {
    if (call != nullptr) {
        ObjectHandle made = result != nullptr ? *result : nullptr;
        note([&] { call->results.push_back({routine, made}); });
    }
    return outcome;
}

extern "C" {

int32_t PLOTVANE_CDECL watchToDouble(ObjectHandle object, double *value) noexcept {
    WatchedRoutine routine;
    if (!handleAccepted(routine.call(), "toDouble", object)) {
        return 0;
    }
    return readingDone(routine.call(), "toDouble", object, toDouble(object, value), nullptr);
}

int32_t PLOTVANE_CDECL watchToInt(ObjectHandle object, int32_t *value) noexcept {
    WatchedRoutine routine;
    if (!handleAccepted(routine.call(), "toInt", object)) {
        return 0;
    }
    return readingDone(routine.call(), "toInt", object, toInt(object, value), nullptr);
}

int32_t PLOTVANE_CDECL watchToBool(ObjectHandle object, int32_t *value) noexcept {
    WatchedRoutine routine;
    if (!handleAccepted(routine.call(), "toBool", object)) {
        return 0;
    }
    return readingDone(routine.call(), "toBool", object, toBool(object, value), nullptr);
}

int32_t PLOTVANE_CDECL watchToString(ObjectHandle object, char **value) noexcept {
    WatchedRoutine routine;
    if (!handleAccepted(routine.call(), "toString", object)) {
        return 0;
    }
    int32_t outcome = toString(object, value);
    return readingDone(routine.call(), "toString", object, outcome,
                       outcome != 0 && value != nullptr ? *value : nullptr);
}

void PLOTVANE_CDECL watchFreeString(char *value) noexcept {
    givenBack(value);
    freeString(value);
}

int32_t PLOTVANE_CDECL watchToStringArray(ObjectHandle object, char ***array, int32_t *count) noexcept {
    WatchedRoutine routine;
    if (!handleAccepted(routine.call(), "toStringArray", object)) {
        return 0;
    }
    int32_t outcome = toStringArray(object, array, count);
    return readingDone(routine.call(), "toStringArray", object, outcome,
                       outcome != 0 && array != nullptr ? *array : nullptr);
}

void PLOTVANE_CDECL watchFreeStringArray(char **array, int32_t count) noexcept {
    givenBack(array);
    freeStringArray(array, count);
}

int32_t PLOTVANE_CDECL watchToDoubleArray(ObjectHandle object, double **array, int32_t *count) noexcept {
    WatchedRoutine routine;
    if (!handleAccepted(routine.call(), "toDoubleArray", object)) {
        return 0;
    }
    int32_t outcome = toDoubleArray(object, array, count);
    return readingDone(routine.call(), "toDoubleArray", object, outcome,
                       outcome != 0 && array != nullptr ? *array : nullptr);
}

int32_t PLOTVANE_CDECL watchToIntArray(ObjectHandle object, int32_t **array, int32_t *count) noexcept {
    WatchedRoutine routine;
    if (!handleAccepted(routine.call(), "toIntArray", object)) {
        return 0;
    }
    int32_t outcome = toIntArray(object, array, count);
    return readingDone(routine.call(), "toIntArray", object, outcome,
                       outcome != 0 && array != nullptr ? *array : nullptr);
}

void PLOTVANE_CDECL watchFreeNumberArray(void *array) noexcept {
    givenBack(array);
    freeNumberArray(array);
}

int32_t PLOTVANE_CDECL watchFromDouble(double value, ObjectHandle *result) noexcept {
    WatchedRoutine routine;
    return resultDone(routine.call(), "fromDouble", fromDouble(value, result), result);
}

int32_t PLOTVANE_CDECL watchFromInt(int32_t value, ObjectHandle *result) noexcept {
    WatchedRoutine routine;
    return resultDone(routine.call(), "fromInt", fromInt(value, result), result);
}

int32_t PLOTVANE_CDECL watchFromBool(int32_t flag, ObjectHandle *result) noexcept {
    WatchedRoutine routine;
    return resultDone(routine.call(), "fromBool", fromBool(flag, result), result);
}

int32_t PLOTVANE_CDECL watchFromString(const char *value, ObjectHandle *result) noexcept {
    WatchedRoutine routine;
    return resultDone(routine.call(), "fromString", fromString(value, result), result);
}

int32_t PLOTVANE_CDECL watchFromBytes(const char *bytes, int32_t length, ObjectHandle *result) noexcept {
    WatchedRoutine routine;
    return resultDone(routine.call(), "fromBytes", fromBytes(bytes, length, result), result);
}

int32_t PLOTVANE_CDECL watchFromDoubleArray(const double *array, int32_t count, ObjectHandle *result) noexcept {
    WatchedRoutine routine;
    return resultDone(routine.call(), "fromDoubleArray", fromDoubleArray(array, count, result), result);
}

}  // extern "C"

constexpr ConversionTable watchingTable = {
    watchToDouble,        watchToInt,         watchToBool,          watchToString,
    watchFreeString,      watchToStringArray, watchFreeStringArray, watchToDoubleArray,
    watchFreeNumberArray, watchToIntArray,    watchFreeNumberArray, watchFromDouble,
    watchFromInt,         watchFromBool,      watchFromString,      watchFromBytes,
    watchFromDoubleArray,
};

// The problems of a call that returned success: readings that failed and
// were never tried again, results that could not be made.
void judgeSuccess(const WatchedCall &call) {
    for (const FailedReading &failed : call.failedReadings) {
        if (!failed.readAgain) {
            int32_t position = positionOf(call, failed.object);
            addFinding(call.index, "problem", std::string(failed.routine) + " failed on argument " +
                                      std::to_string(position) + " (returned 0, its exception pending) "
                                      "and the engine returned success without reading it again");
        }
    }
    for (const MadeResult &made : call.results) {
        if (made.object == nullptr) {
            addFinding(call.index, "problem", std::string(made.routine) +
                                      " failed (no object made) and the engine returned success");
        }
    }
}

// The problems of a call that returned 0: no message, or a result stored.
void judgeFailure(long index, const char *message, ObjectHandle stored) {
    if (message[0] == '\0') {
        addFinding(index, "problem", "returned 0 (failure) with an empty message");
    }
    if (stored != nullptr) {
        addFinding(index, "problem", "stored a result and then returned 0: the result is dropped, a failure "
                              "leaves the result slot null");
    }
}

// Result objects made that are not the call's result: none reaches the caller,
// so each one leaks.
void judgeResults(const WatchedCall &call, int32_t succeeded, ObjectHandle stored) {
    std::string routines;
    size_t made = 0;
    size_t lost = 0;
    for (const MadeResult &result : call.results) {
        if (result.object == nullptr) {
            continue;
        }
        ++made;
        routines += (routines.empty() ? "" : ", ") + std::string(result.routine);
        if (result.object != stored || !succeeded) {
            ++lost;
        }
    }
    if (succeeded == 0 && stored != nullptr) {
        --lost;  // the stored one is dropped by the module, as the failure's finding says
    }
    if (made > 1) {
        addFinding(call.index, "problem", "result routines called " + std::to_string(made) + " times in one call (" +
                                  routines + "): " + std::to_string(lost) +
                                  " result object(s) never returned, which leak");
    } else if (lost > 0) {
        addFinding(call.index, "problem", routines + " made a result object that was never returned: it leaks");
    }
}

// The blocks this call received and did not give back, each once (the
// allocator may hand a block given back out again in the same call), with
// the routine and the argument that it came from.
void noteKept(const WatchedCall &call) {
    addFinding(call.index, "received", std::to_string(call.delivered.size()));
    std::vector<void *> noted;
    for (void *block : call.delivered) {
        auto kept = outstanding.find(block);
        if (kept == outstanding.end() || kept->second.call != call.serial ||
            std::find(noted.begin(), noted.end(), block) != noted.end()) {
            continue;
        }
        noted.push_back(block);
        kept->second.reported = true;
        addFinding(call.index, "kept",
                   std::string(kept->second.routine) + "\t" + std::to_string(kept->second.position));
    }
}

int32_t PLOTVANE_CDECL watchingEntry(const ConversionTable *, int32_t count, ObjectHandle *arguments,
                                     ObjectHandle *result, char *message) noexcept {
    WatchedCall call{++callsBegun, callIndex, count, arguments, nullptr, nullptr, {}, {}, {}};
    enterCall(call);
    currentCall = &call;
    int32_t succeeded = engineEntry(&watchingTable, count, arguments, result, message);
    // Between calls the pointer names none; a routine this call runs in, if
    // any, puts back its own call when it returns to it.
    currentCall = nullptr;
    leaveCall(call);
    ObjectHandle stored = *result;
    note([&] {
        if (succeeded != 0) {
            judgeSuccess(call);
        } else {
            judgeFailure(call.index, message, stored);
        }
        judgeResults(call, succeeded, stored);
        noteKept(call);
        for (int32_t i = 0; i < count; ++i) {
            pastArguments[arguments[i]] = PastArgument{call.index, i + 1};
        }
    });
    return succeeded;
}

}  // namespace

EngineEntry watchedEntry(EngineEntry entry) noexcept {
    engineEntry = entry;
    return watchingEntry;
}

// Hook: the check's number of the call it makes next, named when a later
// call uses a handle kept from it.
PLOTVANE_HOOK void plotvaneWatchCall(long index) { callIndex = index; }

// Hook: copies the findings of the check's call numbered index since the
// last take into buffer (at most capacity - 1 bytes and a NUL) and forgets
// them; returns their full length.
PLOTVANE_HOOK long plotvaneTakeFindings(long index, char *buffer, long capacity) {
    auto found = findings.find(index);
    std::string taken;
    if (found != findings.end()) {
        taken.swap(found->second);
        findings.erase(found);
    }
    long length = static_cast<long>(taken.size());
    if (capacity > 0) {
        size_t copied = taken.size() < static_cast<size_t>(capacity - 1) ? taken.size()
                                                                         : static_cast<size_t>(capacity - 1);
        memcpy(buffer, taken.data(), copied);
        buffer[copied] = '\0';
    }
    return length;
}
