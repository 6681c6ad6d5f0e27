// An exception set aside: the parts of an interpreter exception held as new
// references outside the interpreter's pending slot, to be made pending
// again later or released.
#ifndef PLOTVANE_SET_ASIDE_ERROR_H
#define PLOTVANE_SET_ASIDE_ERROR_H

#include <assert.h>

#include "py_ref.h"

// The parts alone, with no state of their own: for an owner that already
// records whether it holds them (a call frame, which must cost nothing in a
// call where nothing failed), so they are neither zeroed on creation nor
// released on leaving scope. Any part may be null.
struct ExceptionParts {
    PyObject *type;
    PyObject *value;
    PyObject *trace;

    // Takes the pending exception, leaving none pending.
    void fetch() noexcept { PyErr_Fetch(&type, &value, &trace); }
    // Makes value an instance of type, with trace as its traceback; nothing
    // to do for parts of no exception.
    void normalize() noexcept {
        if (type == nullptr) {
            return;
        }
        PyErr_NormalizeException(&type, &value, &trace);
        if (value != nullptr && trace != nullptr) {
            PyException_SetTraceback(value, trace);
        }
    }
    // Makes these parts the pending exception, handing the references on.
    void restore() noexcept { PyErr_Restore(type, value, trace); }
    // Takes one more reference to each part.
    void retain() noexcept {
        Py_XINCREF(type);
        Py_XINCREF(value);
        Py_XINCREF(trace);
    }
    void release() noexcept {
        Py_XDECREF(type);
        Py_XDECREF(value);
        Py_XDECREF(trace);
    }
};

// Sets the pending exception aside on construction, leaving none pending;
// the owner then puts it back or discards it, once. Released if neither was
// done.
class SetAsideError {
public:
    SetAsideError() noexcept {
        assert(PyErr_Occurred() != nullptr);  // there is something to set aside
        parts_.fetch();
    }
    ~SetAsideError() {
        if (held_) {
            parts_.release();
        }
    }
    SetAsideError(const SetAsideError &) = delete;
    SetAsideError &operator=(const SetAsideError &) = delete;

    // Makes the exception the pending one again. Nothing else may be pending
    // then, since restoring would silently drop it.
    void putBack() noexcept {
        assert(held_);
        assert(PyErr_Occurred() == nullptr);
        if (held_) {
            held_ = false;
            parts_.restore();
        }
    }
    void discard() noexcept {
        assert(held_);
        if (held_) {
            held_ = false;
            parts_.release();
        }
    }

private:
    ExceptionParts parts_;
    bool held_ = true;
};

#endif
