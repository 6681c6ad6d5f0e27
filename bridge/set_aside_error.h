// An exception set aside: the parts of an interpreter exception owned
// outside the interpreter's pending slot, to be put back once or dropped.
#ifndef PLOTVANE_SET_ASIDE_ERROR_H
#define PLOTVANE_SET_ASIDE_ERROR_H

#include <assert.h>

#include "py_ref.h"

// Owns the parts of an exception taken from the pending slot (any part may
// be null, all three when nothing was pending). Move-only; put back at most
// once; dropped on leaving scope when it was not put back.
class SetAsideError {
public:
    // Takes the pending exception, if any, leaving none pending.
    SetAsideError() noexcept { PyErr_Fetch(&type_, &value_, &trace_); }
    SetAsideError(SetAsideError &&other) noexcept
        : type_(other.type_), value_(other.value_), trace_(other.trace_), held_(other.held_) {
        other.forget();
    }
    SetAsideError &operator=(SetAsideError &&other) noexcept {
        if (this != &other) {
            drop();
            type_ = other.type_;
            value_ = other.value_;
            trace_ = other.trace_;
            held_ = other.held_;
            other.forget();
        }
        return *this;
    }
    SetAsideError(const SetAsideError &) = delete;
    SetAsideError &operator=(const SetAsideError &) = delete;
    ~SetAsideError() { drop(); }

    // True when an exception was set aside and is still held.
    bool holdsException() const noexcept { return type_ != nullptr; }
    // The exception's value, borrowed; null when there is none.
    PyObject *value() const noexcept { return value_; }

    // A second holder of the same exception, with references of its own.
    SetAsideError copy() const noexcept {
        SetAsideError same(type_, value_, trace_, held_);
        Py_XINCREF(same.type_);
        Py_XINCREF(same.value_);
        Py_XINCREF(same.trace_);
        return same;
    }
    // Makes the value an instance of the type, with the traceback as its
    // __traceback__; nothing to do when no exception is held.
    void normalize() noexcept {
        if (!holdsException()) {
            return;
        }
        PyErr_NormalizeException(&type_, &value_, &trace_);
        if (value_ != nullptr && trace_ != nullptr) {
            PyException_SetTraceback(value_, trace_);
        }
    }
    // Makes the exception the pending one again, handing its references on.
    // Nothing else may be pending then, since that would be dropped unseen.
    void putBack() noexcept {
        assert(held_);  // put back at most once
        assert(PyErr_Occurred() == nullptr);
        if (held_) {
            PyErr_Restore(type_, value_, trace_);
            forget();
        }
    }
    // Hands the value on and drops the type and the traceback; empty after.
    OwnedRef releaseValue() noexcept {
        OwnedRef value = OwnedRef::steal(held_ ? value_ : nullptr);
        value_ = nullptr;
        drop();
        return value;
    }
    // Drops the exception's references; empty after.
    void drop() noexcept {
        if (!held_) {
            return;
        }
        PyObject *type = type_, *value = value_, *trace = trace_;
        forget();
        Py_XDECREF(type);
        Py_XDECREF(value);
        Py_XDECREF(trace);
    }

private:
    SetAsideError(PyObject *type, PyObject *value, PyObject *trace, bool held) noexcept
        : type_(type), value_(value), trace_(trace), held_(held) {}
    // Empties the holder without touching the references it had.
    void forget() noexcept {
        type_ = value_ = trace_ = nullptr;
        held_ = false;
    }

    PyObject *type_ = nullptr;
    PyObject *value_ = nullptr;
    PyObject *trace_ = nullptr;
    bool held_ = true;
};

#endif
