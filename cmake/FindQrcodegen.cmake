# FindQrcodegen: the C++ QR Code encoder library, as the imported target
# qrcodegen::qrcodegen.
#
# pkg-config's qrcodegencpp module (Debian: libqrcodegencpp-dev) points the
# search at its folders; without it (e.g. on Windows) the header and the
# library are looked for by name on CMake's usual paths and
# CMAKE_PREFIX_PATH. Either way one target holds both, found once for the
# whole build, so that every user links the same thing.
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
    pkg_check_modules(PC_QRCODEGEN QUIET qrcodegencpp)
endif()

find_path(Qrcodegen_INCLUDE_DIR qrcodegen.hpp
    HINTS ${PC_QRCODEGEN_INCLUDEDIR} ${PC_QRCODEGEN_INCLUDE_DIRS}
    PATH_SUFFIXES qrcodegen)
find_library(Qrcodegen_LIBRARY NAMES qrcodegencpp qrcodegen
    HINTS ${PC_QRCODEGEN_LIBDIR} ${PC_QRCODEGEN_LIBRARY_DIRS})
mark_as_advanced(Qrcodegen_INCLUDE_DIR Qrcodegen_LIBRARY)

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(Qrcodegen
    REQUIRED_VARS Qrcodegen_LIBRARY Qrcodegen_INCLUDE_DIR
    VERSION_VAR PC_QRCODEGEN_VERSION)

if(Qrcodegen_FOUND AND NOT TARGET qrcodegen::qrcodegen)
    add_library(qrcodegen::qrcodegen UNKNOWN IMPORTED)
    set_target_properties(qrcodegen::qrcodegen PROPERTIES
        IMPORTED_LOCATION "${Qrcodegen_LIBRARY}"
        INTERFACE_INCLUDE_DIRECTORIES "${Qrcodegen_INCLUDE_DIR}")
endif()
