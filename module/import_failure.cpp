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

// The page of the sources that says how the engine is found and how to get one.
constexpr const char *kEnginePage = "docs/engine_search.md (\"How the engine is found\")";

bool isBindingFailure(const char *message) {
    static const char kBinding[] = "Error binding";
    return strncmp(message, kBinding, sizeof kBinding - 1) == 0;
}

bool namesFolder(const char *file) {
    return strchr(file, '/') != nullptr || strchr(file, '\\') != nullptr;
}

// What the user can do about the failure: where the engine was looked for
// (never in the current folder), where to put one, and which page to read.
OwnedRef whereToLookNote(const char *message, const LoadFailure &failure) {
    OwnedRef file = fileSystemText(failure.file[0] != '\0' ? failure.file : "plotvane.dll");
    if (!file) {
        return {};
    }
    if (isBindingFailure(message)) {
        return OwnedRef::steal(PyUnicode_FromFormat(
            "%U was loaded as plotvane.dll but has no runMethod function, so it is no plotvane engine; "
            "put an engine in its place. %s says how to get one.",
            file.get(), kEnginePage));
    }
    if (!namesFolder(failure.file)) {
        return OwnedRef::steal(PyUnicode_FromFormat(
            "plotvane.dll was looked for on the library search path only (the module's own folder was not "
            "known); the current folder is never searched. Put the engine's folder on the library search "
            "path. %s says how to get an engine.",
            kEnginePage));
    }
    return OwnedRef::steal(PyUnicode_FromFormat(
        "plotvane.dll was looked for beside the module, as %U, then on the library search path; the current "
        "folder is never searched. Put the engine there, or its folder on the library search path. %s says "
        "how to get an engine.",
        file.get(), kEnginePage));
}

// Adds to error, where the interpreter has notes (3.11 and later), the note
// that says where the engine was looked for and what to do.
bool addWhereToLookNote(PyObject *error, const char *message, const LoadFailure &failure) {
    if (!PyObject_HasAttrString(error, "add_note")) {
        return true;
    }
    OwnedRef note = whereToLookNote(message, failure);
    OwnedRef added = note ? OwnedRef::steal(PyObject_CallMethod(error, "add_note", "(O)", note.get())) : OwnedRef();
    return static_cast<bool>(added);
}

}  // namespace

void raiseImportFailure(const char *moduleName, const char *message, const LoadFailure &failure) noexcept {
    OwnedRef error = importError(moduleName, message, failure);
    OwnedRef cause = error ? systemError(failure) : OwnedRef();
    if (!cause || !addWhereToLookNote(error.get(), message, failure)) {
        raiseWithMessage(PyExc_ImportError, message);  // replaces what went wrong on the way
        return;
    }
    PyException_SetCause(error.get(), cause.release());  // takes the reference
    PyErr_SetObject(PyExc_ImportError, error.get());
}
