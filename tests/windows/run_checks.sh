#!/usr/bin/env bash
# Cross-builds the module's Windows platform layer and engine loader with the
# 32-bit MinGW-w64 toolchain, together with stand-in engines and a checks
# program, and runs the checks under Wine. Installs the toolchain and Wine
# first when they are missing (Debian, as root).
#
#   bash tests/windows/run_checks.sh
#
# Prints one PASS or FAIL line per check (the export checks first, then the
# checks program's, which closes with "checks: N passed, N failed"); exits 0
# when all passed, 1 when a check failed or a build step broke, and 77 when
# this machine cannot have the toolchain or Wine.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
out="${PLOTVANE_WINDOWS_BUILD_DIR:-$root/build/windows}"
bin="$out/bin"
triplet=i686-w64-mingw32
cxx="$triplet-g++"
objdump="$triplet-objdump"

cannot() {
    echo "cannot run the Windows checks here: $*"
    exit 77
}

# Installs the cross toolchain and 32-bit Wine unless they are there.
ensure_tools() {
    if command -v "$cxx" >/dev/null && command -v "$objdump" >/dev/null && command -v wine >/dev/null &&
        dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q 'ok installed'; then
        return
    fi
    command -v apt-get >/dev/null || cannot "no apt-get to install the MinGW-w64 toolchain and Wine"
    [ "$(id -u)" = 0 ] || cannot "installing the MinGW-w64 toolchain and Wine needs root"
    export DEBIAN_FRONTEND=noninteractive
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        dpkg --add-architecture i386 || cannot "dpkg cannot add the i386 architecture"
    fi
    apt-get update -qq >&2 || cannot "apt-get update failed"
    apt-get install -y -qq --no-install-recommends g++-mingw-w64-i686 binutils-mingw-w64-i686 wine wine32 >&2 ||
        cannot "apt-get cannot install g++-mingw-w64-i686 and wine32"
}

# Compiles the libraries and the checks program; warnings are errors.
build() {
    local flags=(-std=c++17 -O2 -Wall -Wextra -Wshadow -Wcast-qual -Werror -static -I "$root/include")
    local module="$root/module"
    mkdir -p "$bin/engine_beside" "$bin/engine_on_path" "$bin/no_entry"
    "$cxx" "${flags[@]}" -shared -DSTANDIN_IDENTITY='"engine-beside"' \
        "$here/standin_engine.cpp" -o "$bin/engine_beside/plotvane.dll"
    "$cxx" "${flags[@]}" -shared -DSTANDIN_IDENTITY='"engine-on-path"' \
        "$here/standin_engine.cpp" -o "$bin/engine_on_path/plotvane.dll"
    "$cxx" "${flags[@]}" -shared "$here/no_entry_engine.cpp" -o "$bin/no_entry/plotvane.dll"
    "$cxx" "${flags[@]}" -I "$root" -shared "$here/module_probe.cpp" \
        "$module/platform_win32.cpp" "$module/win32_library_file.cpp" "$module/path_parts.cpp" \
        "$module/engine_loader.cpp" \
        -o "$bin/module_probe.dll"
    "$cxx" "${flags[@]}" "$here/checks_main.cpp" "$here/scenario_checks.cpp" "$here/scenario_probe.cpp" \
        "$here/recording_table.cpp" "$here/file_layout.cpp" -o "$bin/windows_checks.exe"
}

# The names a DLL exports, one a line: the last word of each entry of the
# name pointer table, whose entries read "[   0] name" in binutils 2.40 and
# "[   0] +base[   1]  0000 name" in 2.44.
exported_names() {
    "$objdump" -p "$1" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
        sed -n 's/^\s*\[ *[0-9]*\].*\s\(\S\+\)$/\1/p'
}

# Checks the engines' export tables: exactly "runMethod", and none at all.
check_exports() {
    local names
    names="$(exported_names "$bin/engine_beside/plotvane.dll")"
    if [ "$names" = runMethod ]; then
        echo "PASS standin_engine_exports_undecorated_runMethod"
    else
        echo "FAIL standin_engine_exports_undecorated_runMethod"
        echo "    exports: [${names//$'\n'/ }]"
        export_failures=1
    fi
    names="$(exported_names "$bin/no_entry/plotvane.dll")"
    if ! grep -q runMethod <<<"$names"; then
        echo "PASS no_entry_engine_lacks_runMethod"
    else
        echo "FAIL no_entry_engine_lacks_runMethod"
        echo "    exports: [${names//$'\n'/ }]"
        export_failures=1
    fi
}

# Runs the checks program under Wine, headless, in a prefix of its own.
run_under_wine() {
    export WINEPREFIX="$out/wineprefix"
    export WINEDEBUG=-all
    export WINEDLLOVERRIDES="mscoree,mshtml="
    unset DISPLAY WAYLAND_DISPLAY
    mkdir -p "$WINEPREFIX"
    rm -rf "$WINEPREFIX/drive_c/plotvane_checks"
    local status=0
    wine "$bin/windows_checks.exe" 'C:\plotvane_checks' </dev/null 2>"$out/wine.log" | tr -d '\r' || status=$?
    wineserver -w
    return "$status"
}

ensure_tools
build
export_failures=0
check_exports
wine_status=0
run_under_wine || wine_status=$?
if [ "$wine_status" -ne 0 ]; then
    echo "the checks program ended with code $wine_status; Wine said:" >&2
    tail -n 40 "$out/wine.log" >&2
fi
if [ "$wine_status" -ne 0 ] || [ "$export_failures" -ne 0 ]; then
    exit 1
fi
