# Sourced by the sanitizer and fuzz scripts from the repository root: builds
# both modules, the stand-in engines and the test libraries with
# AddressSanitizer and UndefinedBehaviorSanitizer into build/sanitize, and
# sets this shell up to run Python against that build.

sanitize_build=$PWD/build/sanitize
sanitize_reports=$sanitize_build/reports
cmake -S . -B "$sanitize_build" -G Ninja -DPLOTVANE_BUILD_TESTS=ON -DPLOTVANE_WERROR=ON \
  -DPLOTVANE_SANITIZE=ON -DPython_EXECUTABLE="$(command -v python3)" >/dev/null
cmake --build "$sanitize_build" >/dev/null

export PLOTVANE_BUILD_DIR=$sanitize_build
# Every Python object from the C allocator, so that the sanitizer sees a
# reference counted once too often as a use after free.
export PYTHONMALLOC=malloc
# Address reports go to files as well, so that one from a child interpreter
# whose output a test does not show is still seen; undefined-behaviour
# reports go to standard error only (their runtime takes no log file beside
# the address sanitizer's), so pytest must not capture that descriptor. Leak
# detection is off: the interpreter does not free everything at exit; the
# module's own leaks are measured by tests/test_leaks.py.
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:log_path=$sanitize_reports/asan"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
# The interpreter is not instrumented, so the runtimes are loaded into it first.
sanitizer_preload="$(gcc -print-file-name=libasan.so) $(gcc -print-file-name=libubsan.so)"

# Runs a command with the sanitizer runtimes preloaded. Fails when the command
# fails or when any process under it wrote a sanitizer report.
run_sanitized() {
  rm -rf "$sanitize_reports"
  mkdir -p "$sanitize_reports"
  local status=0
  LD_PRELOAD="$sanitizer_preload" "$@" || status=$?
  if compgen -G "$sanitize_reports/*" >/dev/null; then
    echo "sanitizer reports:" >&2
    cat "$sanitize_reports"/* >&2
    status=1
  fi
  return "$status"
}
