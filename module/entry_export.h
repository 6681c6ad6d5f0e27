// How the module's entry function is declared: the interpreter's
// PyMODINIT_FUNC, made visible outside the library. Every target is built with
// hidden visibility, and before 3.9 the interpreter's macro carries no
// visibility attribute on ELF platforms, which left the entry function local.
#ifndef PLOTVANE_ENTRY_EXPORT_H
#define PLOTVANE_ENTRY_EXPORT_H

#include "bridge/compiler.h"
#include "bridge/py_ref.h"

#if defined(_WIN32)
#define PLOTVANE_MODINIT_FUNC PyMODINIT_FUNC
#else
#define PLOTVANE_MODINIT_FUNC extern "C" PLOTVANE_EXPORT PyObject *
#endif

#endif
