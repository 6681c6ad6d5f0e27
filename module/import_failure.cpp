// Builds the chained ImportError from what the engine loader reported.
#include "import_failure.h"

#include <string.h>

#include "bridge/py_ref.h"
#include "bridge/python_errors.h"

namespace {

// A file name or a system text, decoded as the interpreter decodes file
// names, so that a path shows as os.fsdecode would show it; text that the
// decoding refuses is read as UTF-8 with the bad bytes replaced.
OwnedRef fileSystemText(const char *text) {
    OwnedRef decoded = OwnedRef::steal(PyUnicode_DecodeFSDefault(text));
    if (decoded || !PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) {
        return decoded;
    }
    PyErr_Clear();
    return OwnedRef::steal(PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(strlen(text)), "replace"));
}

// OSError(code, reason) for an errno, and for a Windows error code the form
// of the interpreter's own Windows errors, OSError(0, reason, None, code),
// whose errno is then derived from the winerror.
OwnedRef systemError(const LoadFailure &failure) {
    int code = failure.causeCode;
    OwnedRef reason = fileSystemText(failure.reason);
    if (!reason) {
        return {};
    }
    if (kCodesAreWindowsErrors) {
        return OwnedRef::steal(PyObject_CallFunction(PyExc_OSError, "(iOOi)", 0, reason.get(), Py_None, code));
    }
    return OwnedRef::steal(PyObject_CallFunction(PyExc_OSError, "(iO)", code, reason.get()));
}

// ImportError(message, name=moduleName, path=file), path None when no file.
OwnedRef importError(const char *moduleName, const char *message, const LoadFailure &failure) {
    OwnedRef text = OwnedRef::steal(
        PyUnicode_DecodeUTF8(message, static_cast<Py_ssize_t>(strlen(message)), "replace"));
    OwnedRef name = OwnedRef::steal(PyUnicode_FromString(moduleName));
    OwnedRef path = failure.file[0] != '\0' ? fileSystemText(failure.file) : OwnedRef::borrow(Py_None);
    OwnedRef arguments = text ? OwnedRef::steal(PyTuple_Pack(1, text.get())) : OwnedRef();
    OwnedRef keywords = OwnedRef::steal(PyDict_New());
    if (!name || !path || !arguments || !keywords || PyDict_SetItemString(keywords.get(), "name", name.get()) != 0 ||
        PyDict_SetItemString(keywords.get(), "path", path.get()) != 0) {
        return {};
    }
    return OwnedRef::steal(PyObject_Call(PyExc_ImportError, arguments.get(), keywords.get()));
}

// Adds to error, where the interpreter has notes (3.11 and later), one that
// says where the engine was looked for and where to read how to get one.
bool addWhereToLookNote(PyObject *error) {
    if (!PyObject_HasAttrString(error, "add_note")) {
        return true;
    }
    OwnedRef note = OwnedRef::steal(PyUnicode_FromString(
        "plotvane.dll was looked for beside the module, then on the library search path; the README's "
        "section \"How the engine is found\" says how to get an engine and where to put it."));
    OwnedRef added = note ? OwnedRef::steal(PyObject_CallMethod(error, "add_note", "(O)", note.get())) : OwnedRef();
    return static_cast<bool>(added);
}

}  // namespace

void raiseImportFailure(const char *moduleName, const char *message, const LoadFailure &failure) noexcept {
    OwnedRef error = importError(moduleName, message, failure);
    OwnedRef cause = error ? systemError(failure) : OwnedRef();
    if (!cause || !addWhereToLookNote(error.get())) {
        raiseWithMessage(PyExc_ImportError, message);  // replaces what went wrong on the way
        return;
    }
    PyException_SetCause(error.get(), cause.release());  // takes the reference
    PyErr_SetObject(PyExc_ImportError, error.get());
}
