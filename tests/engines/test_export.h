// Exports a C function from a test library: dllexport in a Windows DLL,
// default visibility elsewhere (the build hides every other symbol).
#ifndef PLOTVANE_TEST_EXPORT_H
#define PLOTVANE_TEST_EXPORT_H

#ifdef _WIN32
#define TEST_EXPORT extern "C" __declspec(dllexport)
#else
#define TEST_EXPORT extern "C" __attribute__((visibility("default")))
#endif

#endif
