#!/usr/bin/env bash
# The folder `cmake --install` gives on Windows runs on a clean Windows:
# every DLL that an exe or DLL in it imports is either in the folder or part
# of Windows itself, the program carries its application manifest, and it
# starts under Wine from a copy of the folder with nothing else on its path.
#
#   windows_folder_test.sh BUILD_DIR
#
# Needs x86_64-w64-mingw32-objdump, python3, and Wine with a prefix and an X
# display for the start (scripts/test-win32 gives all).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$1
program=kivo-customer-display.exe

# DLLs every Windows 10 and 11 has in System32 (and that Wine provides as
# well), by the names import tables use. The mingw-w64 runtime and Qt are not
# among them: those must ship in the folder.
declare -A system_dll
for name in advapi32 authz bcrypt comctl32 comdlg32 crypt32 d2d1 d3d11 d3d9 dnsapi dwmapi dwrite dxgi gdi32 \
    imm32 iphlpapi kernel32 mpr msvcrt ncrypt netapi32 ntdll ole32 oleaut32 secur32 setupapi shcore shell32 \
    shlwapi user32 userenv uxtheme version winhttp winmm ws2_32 wtsapi32; do
    system_dll[$name.dll]=1
done
system_dll[winspool.drv]=1

work=$(mktemp -d "${TMPDIR:-/tmp}/kivo-windows-folder.XXXXXX")
trap 'rm -rf "$work"' EXIT
folder="$work/folder"
cmake --install "$build" --prefix "$folder" >/dev/null

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

[ -f "$folder/$program" ] || fail "$program is not in the installed folder"

# Names that the folder holds at its top, where Windows looks for the DLLs of
# the program and of the plugins it loads.
declare -A shipped
while IFS= read -r name; do
    shipped[${name,,}]=1
done < <(find "$folder" -maxdepth 1 -type f -iname '*.dll' -printf '%f\n')

checked=0
while IFS= read -r -d '' binary; do
    checked=$((checked + 1))
    imports=$(x86_64-w64-mingw32-objdump -p "$binary" | awk '/DLL Name:/ { print $3 }') \
        || fail "cannot read the import table of ${binary#"$folder"/}"
    for dll in $imports; do
        lower=${dll,,}
        if [ -z "${shipped[$lower]:-}" ] && [ -z "${system_dll[$lower]:-}" ] && [[ "$lower" != api-ms-win-* ]]; then
            fail "${binary#"$folder"/} imports $dll, which is neither in the folder nor part of Windows"
        fi
    done
done < <(find "$folder" -type f \( -iname '*.exe' -o -iname '*.dll' \) -print0)
((checked > 1)) || fail "found $checked program files in the folder"

# The application manifest: Windows 10 and 11, per-monitor DPI awareness
# (version 2), long paths, the rights of the user who starts it.
manifest=$(python3 "$root/scripts/lib/pe_resources.py" manifest "$folder/$program") || fail "reading the manifest failed"
for setting in '<requestedExecutionLevel level="asInvoker"' \
    '<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>' \
    '>PerMonitorV2</dpiAwareness>' '>true</longPathAware>'; do
    grep -qF "$setting" <<<"$manifest" || fail "the manifest of $program lacks $setting"
done

for licence in licenses/qt/LGPL-3.0-only.txt licenses/Inter-OFL-1.1.txt licenses/qrcodegen-MIT.txt \
    licenses/nlohmann_json-MIT.txt; do
    [ -s "$folder/$licence" ] || fail "the folder lacks $licence"
done

# A copy elsewhere, started with no Qt or runtime on Wine's search path: it
# opens Windows' window system (the platform plugin loads from the folder)
# and lists the screens.
cp -r "$folder" "$work/copy"
screens=$(cd "$work/copy" && env -u WINEPATH -u WINEQT_PLUGIN_PATH -u WINEQT_QPA_PLATFORM \
    wine "./$program" --list-screens 2>"$work/stderr" </dev/null) || true
if ! grep -q '^1 ' <<<"$screens"; then
    fail "the copied folder's program listed no screen; it printed: $(head -c 2000 <<<"$screens") $(head -c 2000 "$work/stderr")"
fi

if ((failures > 0)); then
    echo "$failures check(s) of the Windows folder failed" >&2
    exit 1
fi
echo "The Windows folder: $checked program files import only what it ships or Windows has; the program's manifest is there; the copy starts"
