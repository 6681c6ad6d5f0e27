// The per-interpreter state: its names, its holding, and how a routine finds
// the state of the interpreter that runs it.
#include "interpreter_state.h"

#include <atomic>

#include "py_build.h"

namespace {

constexpr const char *kNameTexts[] = {"numpy", "ndarray", "array", "pandas", "Series", "_values",
                                      "__module__", "__name__"};
static_assert(sizeof kNameTexts / sizeof kNameTexts[0] == static_cast<size_t>(StateName::kCount),
              "one text for each name");

// Written once by the first entry function, read by every interpreter after
// its own entry function has run.
std::atomic<PyModuleDef *> stateDefinition{nullptr};

}  // namespace

bool initInterpreterState(InterpreterState *state) noexcept {
    for (int i = 0; i < static_cast<int>(StateName::kCount); ++i) {
        state->names[i] = PyUnicode_InternFromString(kNameTexts[i]);
        if (state->names[i] == nullptr) {
            return false;
        }
    }
    return true;
}

int visitInterpreterState(InterpreterState *state, visitproc visit, void *arg) noexcept {
    if (state == nullptr) {
        return 0;
    }
    Py_VISIT(state->ndarray);
    Py_VISIT(state->arrayType);
    Py_VISIT(state->series);
    return 0;
}

void clearInterpreterState(InterpreterState *state) noexcept {
    if (state == nullptr) {
        return;
    }
    for (PyObject *&name : state->names) {
        Py_CLEAR(name);
    }
    Py_CLEAR(state->ndarray);
    Py_CLEAR(state->arrayType);
    Py_CLEAR(state->series);
}

void useStateDefinition(PyModuleDef *definition) noexcept {
    stateDefinition.store(definition, std::memory_order_release);
}

InterpreterState *currentInterpreterState() noexcept {
    PyModuleDef *definition = stateDefinition.load(std::memory_order_acquire);
    PyObject *module = definition != nullptr ? PyState_FindModule(definition) : nullptr;  // borrowed
    return module != nullptr ? moduleInterpreterState(module) : nullptr;
}
