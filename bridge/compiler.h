// What the compiler and the target are: the attributes and facts that the
// bridge and the module need and that the language does not spell. Code
// elsewhere uses these macros and constants and never tests a compiler.
// GCC and Clang (ELF and MinGW targets) and MSVC (clang-cl too) are known; any other
// compiler stops the build here rather than guessing.
#ifndef PLOTVANE_COMPILER_H
#define PLOTVANE_COMPILER_H

#if defined(_MSC_VER)

// Every target MSVC builds for (x86, x64, ARM, ARM64 under Windows) is
// little-endian, and MSVC defines no byte-order macro.
inline constexpr bool kLittleEndianTarget = true;

#define PLOTVANE_NOINLINE __declspec(noinline)
#define PLOTVANE_ALWAYS_INLINE __forceinline
#define PLOTVANE_LIKELY(condition) (condition)
#define PLOTVANE_UNLIKELY(condition) (condition)
#define PLOTVANE_FAST_TLS
// Before a getenv call: MSVC warns of it as unsafe, but a read at load time
// of a variable the process does not change is not.
#define PLOTVANE_GETENV_IS_SAFE __pragma(warning(suppress : 4996))

#elif defined(__GNUC__)

#if !defined(__BYTE_ORDER__) || !defined(__ORDER_LITTLE_ENDIAN__) || !defined(__ORDER_BIG_ENDIAN__)
#error "the compiler does not say the target's byte order"
#endif
#if __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__ && __BYTE_ORDER__ != __ORDER_BIG_ENDIAN__
#error "a target of mixed byte order is not supported"
#endif
inline constexpr bool kLittleEndianTarget = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

#define PLOTVANE_NOINLINE __attribute__((noinline))
#define PLOTVANE_ALWAYS_INLINE inline __attribute__((always_inline))
// A condition that nearly always holds, so that its branch is laid out as
// the straight path.
#define PLOTVANE_LIKELY(condition) __builtin_expect(!!(condition), 1)
#define PLOTVANE_UNLIKELY(condition) __builtin_expect(!!(condition), 0)
#define PLOTVANE_GETENV_IS_SAFE

// Every call and every table routine touches the thread's call record (the
// running call and the count of calls in progress), and toString and
// freeString the thread's few kept small blocks; on ELF platforms the
// initial-exec model makes that a plain thread-pointer access instead of a
// resolver call. These hundred-odd bytes fit easily in the static TLS reserve
// that the system keeps for libraries loaded at run time.
#if defined(__ELF__)
#define PLOTVANE_FAST_TLS __attribute__((tls_model("initial-exec")))
#else
#define PLOTVANE_FAST_TLS
#endif

#else
#error "unknown compiler: say here how it spells these attributes"
#endif

// A function the library exports by name (every target is built with
// hidden visibility): a DLL export on Windows, default visibility elsewhere.
#if defined(_WIN32)
#define PLOTVANE_EXPORT __declspec(dllexport)
#else
#define PLOTVANE_EXPORT __attribute__((visibility("default")))
#endif

#endif
