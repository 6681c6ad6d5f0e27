// The engine's one export, runMethod: reads the method name, checks the
// argument count and runs the method. No C++ exception leaves it.
#include <stdint.h>

#include <new>

#include <plotvane/engine_contract.h>
#include "chart_methods.h"
#include "held_values.h"
#include "method_call.h"

namespace {

// Finds the method named by argument 1 and runs it with the arguments.
int32_t dispatch(const ConversionTable &table, int32_t count, ObjectHandle *arguments,
                 ObjectHandle *result, char *message) {
    // The count is tested before arguments[0] is read, so an empty call is reported instead of
    // reading past the array.
    if (count < 1 || arguments == nullptr) {
        return writeFailure(message, "no method name: the first argument names the method");
    }
    // This holder owns the name's text until dispatch returns, so the text is still valid while
    // the unknown-method message is formatted and while the method runs.
    HeldString name(table);
    if (!name.read(arguments[0])) {
        return writeFailure(message, "argument 1 (method name) is not text");
    }
    const EngineMethod *method = findMethod(name.text());
    if (method == nullptr) {
        return writeFailure(message, "unknown method \"%.100s\"", name.text());
    }
    // Both bounds count the method name, so addLine with 4 to 5 takes three or four values of its
    // own. The readers index the arguments without a check, so this test must come before run.
    if (count < method->fewestArguments || count > method->mostArguments) {
        return writeFailure(message, "%s: expected %s, got %d", method->name, method->usage,
                            static_cast<int>(count));
    }
    MethodCall call(table, count, arguments, result, message, method->name);
    return method->run(call);
}

}  // namespace

PLOTVANE_ENGINE_EXPORT int32_t PLOTVANE_CDECL runMethod(const ConversionTable *table, int32_t count,
                                                        ObjectHandle *arguments, ObjectHandle *result,
                                                        char *message) PLOTVANE_NOEXCEPT {
    // With no buffer there is nowhere to put a reason, so the caller gets a bare 0.
    if (message == nullptr) {
        return 0;
    }
    if (table == nullptr || result == nullptr) {
        return writeFailure(message, "runMethod: no conversion table or no result slot");
    }
    // The handlers run after unwinding, so every holder has already handed its memory back when
    // the message is written.
    try {
        return dispatch(*table, count, arguments, result, message);
    } catch (const std::bad_alloc &) {
        return writeFailure(message, "out of memory");
    } catch (...) {
        return writeFailure(message, "internal error");
    }
}
