/* The configuration of the official x86-64 Windows builds of the
   interpreter (3.8 to 3.13: release, with the interpreter lock, the core in
   a DLL), for compiling extension modules against them with MinGW-w64. It
   takes the place of the pyconfig.h in a copy of the interpreter's headers
   of the same minor version: Python.h includes "pyconfig.h" from its own
   folder. Only what the headers read is here. */
#ifndef Py_CONFIG_H
#define Py_CONFIG_H

#if !defined(_WIN64) || !defined(__MINGW32__)
#error "this configuration is for MinGW-w64 compilers targeting x86-64 Windows"
#endif

#include <limits.h>
#include <stdint.h>
#include <stdio.h>

/* The platform, and the interpreter's core as a DLL whose API is imported. */
#define MS_WIN32
#define MS_WIN64
#define MS_WINDOWS
#define NT_THREADS
#define WITH_THREAD
#define PLATFORM "win32"
#define COMPILER "[gcc]"
#define Py_ENABLE_SHARED 1
#define MS_COREDLL
#define HAVE_DECLSPEC_DLL
#define HAVE_DYNAMIC_LOADING

/* The C types of the LLP64 model: long stays 32 bits, pointers are 64. */
#define SIZEOF_SHORT 2
#define SIZEOF_INT 4
#define SIZEOF_LONG 4
#define ALIGNOF_LONG 4
#define SIZEOF_LONG_LONG 8
#define SIZEOF_FLOAT 4
#define SIZEOF_DOUBLE 8
#define SIZEOF_VOID_P 8
#define SIZEOF_SIZE_T 8
#define ALIGNOF_SIZE_T 8
#define ALIGNOF_MAX_ALIGN_T 8
#define SIZEOF_TIME_T 8
#define SIZEOF_OFF_T 4
#define SIZEOF_FPOS_T 8
#define SIZEOF_HKEY 8
#define SIZEOF_WCHAR_T 2
#define SIZEOF__BOOL 1
#define SIZEOF_PID_T SIZEOF_INT
#define LONG_BIT 32
#define WORD_BIT 32
#define HAVE_LARGEFILE_SUPPORT
#define DOUBLE_IS_LITTLE_ENDIAN_IEEE754 1

typedef long long Py_ssize_t;
#define PY_SSIZE_T_MAX LLONG_MAX
#define HAVE_PY_SSIZE_T 1
#define PY_LONG_LONG long long
#define PY_LLONG_MIN LLONG_MIN
#define PY_LLONG_MAX LLONG_MAX
#define PY_ULLONG_MAX ULLONG_MAX
#define PY_UINT32_T uint32_t
#define PY_UINT64_T uint64_t
#define PY_INT32_T int32_t
#define PY_INT64_T int64_t

/* Integers are kept in 30-bit digits. A wrong size here still compiles and
   loads, and then reads the digits of ints wrongly; the test stage checks it
   against sys.int_info of the interpreter it runs. */
#define PYLONG_BITS_IN_DIGIT 30

#define WITH_PYMALLOC 1
#define WITH_DOC_STRINGS 1

/* Headers and functions of the C runtime that the interpreter's headers ask
   about. */
#define STDC_HEADERS 1
#define HAVE_ERRNO_H 1
#define HAVE_FCNTL_H 1
#define HAVE_IO_H 1
#define HAVE_PROCESS_H 1
#define HAVE_SIGNAL_H 1
#define HAVE_STDDEF_H 1
#define HAVE_SYS_STAT_H 1
#define HAVE_SYS_TYPES_H 1
#define HAVE_WCHAR_H 1
#define HAVE_CLOCK
#define HAVE_STRERROR
#define HAVE_STRFTIME
#define HAVE_PUTENV
#define HAVE_PROTOTYPES
#define HAVE_WCSCOLL 1
#define HAVE_WCSXFRM 1

#endif /* !Py_CONFIG_H */
