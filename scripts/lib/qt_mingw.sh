# The Qt for Windows that the cross builds use (mingw-w64, built from
# Debian's own Qt source), unpacked from its archive beside the project.
# Source it; it defines variables and functions only.

# The archive: ../shared/toolchains/qt6-mingw/ beside the project, unless
# KIVO_QT_MINGW_ARCHIVE names another copy.
qt_mingw_archive=${KIVO_QT_MINGW_ARCHIVE:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/../shared/toolchains/qt6-mingw/qt6.4.2-mingw.tar.xz}

# unpack_qt_mingw DIR: unpacks the archive into DIR once (again only when the
# archive changed) and sets qt_mingw to the Qt folder inside, whose
# lib/cmake/Qt6/qt.toolchain.cmake a cross build takes as its toolchain file.
# It also exports that folder's full path as KIVO_QT_MINGW, for the presets
# "windows" and "windows-release" of CMakePresets.json: the folder is known
# only once the archive is unpacked, so the presets read it from there.
unpack_qt_mingw() {
    local dir=$1
    if [ ! -f "$qt_mingw_archive" ]; then
        echo "${0##*/}: no Qt for Windows at $qt_mingw_archive (set KIVO_QT_MINGW_ARCHIVE to its .tar.xz)" >&2
        return 1
    fi
    local stamp="$dir/.unpacked" sum
    sum=$(sha256sum "$qt_mingw_archive" | cut -d' ' -f1)
    qt_mingw="$dir/$(basename "$qt_mingw_archive" .tar.xz)"
    if [ "$(cat "$stamp" 2>/dev/null)" != "$sum" ] || [ ! -d "$qt_mingw" ]; then
        rm -rf "$dir"
        mkdir -p "$dir"
        tar -C "$dir" -xf "$qt_mingw_archive"
        echo "$sum" >"$stamp"
    fi
    if [ ! -f "$qt_mingw/lib/cmake/Qt6/qt.toolchain.cmake" ]; then
        echo "${0##*/}: $qt_mingw_archive holds no Qt toolchain file at $(basename "$qt_mingw")/lib/cmake/Qt6/" >&2
        return 1
    fi
    KIVO_QT_MINGW=$(cd "$qt_mingw" && pwd)
    export KIVO_QT_MINGW
}
