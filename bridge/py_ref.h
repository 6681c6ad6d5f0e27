// Ownership of interpreter references in the type: OwnedRef holds a new
// reference and drops it on leaving scope; borrowed handles stay raw
// PyObject pointers.
#ifndef PLOTVANE_PY_REF_H
#define PLOTVANE_PY_REF_H

#define PY_SSIZE_T_CLEAN
#include <Python.h>

// The build says whether its interpreter is a debug build; headers of the
// other configuration would give the module reference counting that is not
// the interpreter's.
#if defined(PLOTVANE_INTERPRETER_PY_DEBUG) && PLOTVANE_INTERPRETER_PY_DEBUG != defined(Py_DEBUG)
#error "the interpreter's headers found are not of its build configuration (Py_DEBUG differs)"
#endif

class OwnedRef {
public:
    OwnedRef() noexcept = default;
    OwnedRef(const OwnedRef &) = delete;
    OwnedRef &operator=(const OwnedRef &) = delete;
    OwnedRef(OwnedRef &&other) noexcept : object_(other.object_) { other.object_ = nullptr; }
    OwnedRef &operator=(OwnedRef &&other) noexcept {
        if (this != &other) {
            drop();
            object_ = other.object_;
            other.object_ = nullptr;
        }
        return *this;
    }
    ~OwnedRef() { drop(); }

    // Takes over a new reference (a result of an API call); null is allowed.
    static OwnedRef steal(PyObject *object) noexcept { return OwnedRef(object); }
    // Takes a new reference to a borrowed handle.
    static OwnedRef borrow(PyObject *object) noexcept {
        Py_XINCREF(object);
        return OwnedRef(object);
    }

    PyObject *get() const noexcept { return object_; }
    explicit operator bool() const noexcept { return object_ != nullptr; }
    // Hands the reference on; this holder is empty afterwards.
    PyObject *release() noexcept {
        PyObject *object = object_;
        object_ = nullptr;
        return object;
    }
    // Drops the reference; this holder is empty afterwards.
    void drop() noexcept {
        PyObject *object = object_;
        object_ = nullptr;
        Py_XDECREF(object);
    }

private:
    explicit OwnedRef(PyObject *object) noexcept : object_(object) {}
    PyObject *object_ = nullptr;
};

#endif
