# shellcheck shell=bash
# The Windows installer: makes the MSI of the display from the folder that
# `cmake --install` gives for Windows, and installs and uninstalls an MSI in
# a Wine prefix. Source it after scripts/lib/packages.sh; it defines functions
# only.
#
#   make_msi FOLDER VERSION OUT.msi [MAINTAINER]
#   msi_install PREFIX MSI [LOG]
#   msi_uninstall PREFIX MSI|PRODUCT-CODE [LOG]
#
# The MSI's source is packaging/windows/kivo-customer-display.wxs; the list of
# the folder's files is generated from the folder each time, so a new DLL or
# plugin needs no edit anywhere. scripts/lib/sign.sh signs what goes in and
# the MSI.

kivo_msi_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
kivo_msi_program=kivo-customer-display.exe

# project_setting NAME [SOURCE_DIR]
# The value the top-level CMakeLists.txt gives: the project's VERSION, or
# the first string of set(NAME "...") (KIVO_PRODUCT_NAME, KIVO_MAINTAINER,
# KIVO_HELP_URL, KIVO_ABOUT_URL).
project_setting() {
    local name=$1 lists=${2:-$kivo_msi_root}/CMakeLists.txt value
    if [ "$name" = VERSION ]; then
        value=$(sed -n '/^project(/,/)/s/^ *VERSION \([0-9][0-9.]*\).*/\1/p' "$lists")
    else
        value=$(sed -n "s/^set($name \"\([^\"]*\)\".*/\1/p" "$lists" | head -n 1)
    fi
    if [ -z "$value" ]; then
        echo "${0##*/}: $lists sets no $name" >&2
        return 1
    fi
    printf '%s\n' "$value"
}

# msi_publisher MAINTAINER
# The name in "Name <address>", as Apps & features shows the publisher.
msi_publisher() {
    local name=${1%%<*}
    name=${name%"${name##*[![:space:]]}"}
    printf '%s\n' "${name:-$1}"
}

# make_msi FOLDER VERSION OUT.msi [MAINTAINER]
# Makes the 64-bit MSI that installs everything in FOLDER (which must hold
# kivo-customer-display.exe at its top) into C:\Program Files\<product name>.
# VERSION is major.minor.patch (Windows Installer compares these three).
# MAINTAINER ("Name <address>", by default KIVO_MAINTAINER) is the contact
# under Apps & features, and its name the publisher. Each file with a version
# resource has its version in the MSI's File table.
make_msi() {
    if (($# < 3 || $# > 4)); then
        echo "usage: make_msi FOLDER VERSION OUT.msi [MAINTAINER]" >&2
        return 2
    fi
    local folder=$1 version=$2 out=$3 maintainer=${4:-}
    require_commands wixl:wixl wixl-heat:wixl msiinfo:msitools msibuild:msitools python3:python3 || return 1

    # Windows Installer: major and minor up to 255, the third up to 65535
    # (one less here, for the bound just above this version).
    local major minor patch
    if [[ ! "$version" =~ ^([0-9]{1,3})\.([0-9]{1,3})\.([0-9]{1,5})$ ]] \
        || ((10#${BASH_REMATCH[1]} > 255 || 10#${BASH_REMATCH[2]} > 255 || 10#${BASH_REMATCH[3]} > 65534)); then
        echo "make_msi: '$version' is no version an MSI can carry (major.minor.patch, at most 255.255.65534)" >&2
        return 1
    fi
    major=$((10#${BASH_REMATCH[1]})) minor=$((10#${BASH_REMATCH[2]})) patch=$((10#${BASH_REMATCH[3]}))
    if [ ! -f "$folder/$kivo_msi_program" ]; then
        echo "make_msi: $folder has no $kivo_msi_program; is it the folder of 'cmake --install'?" >&2
        return 1
    fi

    local product_name publisher help_url about_url
    product_name=$(project_setting KIVO_PRODUCT_NAME) || return 1
    help_url=$(project_setting KIVO_HELP_URL) || return 1
    about_url=$(project_setting KIVO_ABOUT_URL) || return 1
    if [ -z "$maintainer" ]; then
        maintainer=$(project_setting KIVO_MAINTAINER) || return 1
    fi
    publisher=$(msi_publisher "$maintainer")

    local work status=0
    work=$(mktemp -d "${TMPDIR:-/tmp}/kivo-msi.XXXXXX") || return 1
    mkdir -p "$(dirname "$out")" && out=$(cd "$(dirname "$out")" && pwd)/$(basename "$out") || return 1
    # wixl finds sources by paths relative to where it runs, so the folder
    # and the icon are linked into the work folder and named from there.
    ln -s "$(cd "$folder" && pwd)" "$work/files"
    cp "$kivo_msi_root/packaging/kivo-customer-display.ico" "$work/product.ico"
    (
        cd "$work" || exit 1
        # Every file but the program, which the main source installs itself
        # (with its shortcut); sorted, so the same folder gives the same list.
        find -L files -type f | LC_ALL=C sort | grep -vxF "files/$kivo_msi_program" \
            | wixl-heat --prefix files/ --directory-ref INSTALLDIR --component-group InstalledFiles \
                --var var.SourceDir --win64 >files.wxs || exit 1
        wixl --arch x64 --output "$out" \
            --define SourceDir=files \
            --define "Version=$major.$minor.$patch" \
            --define "UpgradeBelow=$major.$minor.$((patch + 1))" \
            --define "ProductName=$product_name" \
            --define "Publisher=$publisher" \
            --define "Contact=$maintainer" \
            --define "HelpUrl=$help_url" \
            --define "AboutUrl=$about_url" \
            --define IconFile=product.ico \
            --define Win64=yes \
            "$kivo_msi_root/packaging/windows/kivo-customer-display.wxs" files.wxs >wixl.log 2>&1 \
            || { cat wixl.log >&2; exit 1; }
        kivo_msi_file_versions "$out" || exit 1
    ) || status=$?
    rm -rf "$work"
    if ((status != 0)); then
        rm -f "$out"
        echo "make_msi: making $out failed" >&2
        return "$status"
    fi
}

# kivo_msi_file_versions MSI
# In the work folder of make_msi: writes the version of each file that has a
# version resource into the MSI's File table, where Windows Installer looks
# when it decides whether to replace a file (wixl leaves the column empty).
# The files' ids come from the generated list (files.wxs) and the main
# source (Program).
kivo_msi_file_versions() {
    local msi=$1
    python3 "$kivo_msi_root/scripts/lib/pe_resources.py" versions files >versions.txt || return 1
    grep -q "^$kivo_msi_program"$'\t' versions.txt || {
        echo "make_msi: $kivo_msi_program carries no version resource" >&2
        return 1
    }
    {
        printf 'Program\t%s\n' "$kivo_msi_program"
        # shellcheck disable=SC2016 # the list's own literal $(var.SourceDir)
        sed -n 's|.*<File Id="\([^"]*\)".* Source="$(var.SourceDir)/\([^"]*\)".*|\1\t\2|p' files.wxs
    } >ids.txt
    msiinfo export "$msi" File | tr -d '\r' >File.table || return 1
    # Header lines (columns, types, key) stay; a row's fifth column is Version.
    awk -F '\t' -v OFS='\t' '
        FILENAME == "versions.txt" { version[$1] = $2; next }
        FILENAME == "ids.txt" { if ($2 in version) by_id[$1] = version[$2]; next }
        FNR > 3 && ($1 in by_id) { $5 = by_id[$1]; set++ }
        { print }
        END { if (set == 0) exit 1 }' versions.txt ids.txt File.table >File.idt || {
        echo "make_msi: found no file of the MSI to give its version" >&2
        return 1
    }
    msibuild "$msi" -i File.idt
}

# msi_product_code MSI
# The ProductCode of an MSI ({...}), which is new with every build of one.
msi_product_code() {
    require_commands msiinfo:msitools || return 1
    msiinfo export "$1" Property | tr -d '\r' | awk -F '\t' '$1 == "ProductCode" { print $2 }'
}

# Runs msiexec in the Wine prefix PREFIX with the arguments given, without a
# user interface, writing a verbose log to LOG (a Linux path) when one is
# given. Wine's menu builder is kept out: the shortcuts an MSI makes stay
# inside the prefix instead of appearing in the Linux desktop's menus.
kivo_msiexec() {
    local prefix=$1 log=$2
    shift 2
    local overrides="winemenubuilder.exe=d"
    [ -n "${WINEDLLOVERRIDES:-}" ] && overrides="$WINEDLLOVERRIDES;$overrides"
    local arguments=("$@" /qn)
    [ -n "$log" ] && arguments+=(/l*v "$(kivo_windows_path "$log")")
    WINEPREFIX=$prefix WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES=$overrides wine msiexec "${arguments[@]}"
}

# The path Wine's programs see for a Linux path (drive Z: is the root).
kivo_windows_path() {
    local path
    path=$(realpath -m "$1")
    printf 'Z:%s\n' "${path//\//\\}"
}

# The end of a verbose msiexec log, where it says what went wrong; msiexec
# writes it in UTF-16 or in the ANSI code page.
kivo_msi_log_tail() {
    [ -f "$1" ] || return 0
    if head -c 2 "$1" | od -An -tx1 | grep -q 'ff fe'; then
        iconv -f UTF-16 -t UTF-8 "$1" | tr -d '\r' | tail -n "${2:-25}"
    else
        tr -d '\r' <"$1" | tail -n "${2:-25}"
    fi
}

# Wine hands on only the low 8 bits of msiexec's exit code: 1603 (a fatal
# error, a refused downgrade too) arrives as 67, 1605 (no such product
# installed) as 69, 3010 (done; a file in use is replaced when Windows starts
# next) as 194.

# msi_install PREFIX MSI [LOG]
# Installs MSI silently, for all users, in the Wine prefix PREFIX (which must
# exist: wineboot --init). An older version, or another build of the same
# one, is replaced; a newer one makes it fail. Returns the exit code as Wine
# hands it on (see above); on failure shows the end of msiexec's log, which
# is kept in LOG when that is given.
msi_install() {
    if (($# < 2 || $# > 3)); then
        echo "usage: msi_install PREFIX MSI [LOG]" >&2
        return 2
    fi
    local prefix=$1 msi=$2 log=${3:-} status=0 own_log=''
    [ -n "$log" ] || { log=$(mktemp "${TMPDIR:-/tmp}/kivo-msiexec.XXXXXX") && own_log=1; }
    kivo_msiexec "$prefix" "$log" /i "$(kivo_windows_path "$msi")" || status=$?
    kivo_msiexec_report "msiexec /i ${msi##*/}" "$status" "$log"
    [ -n "$own_log" ] && rm -f "$log"
    return "$status"
}

# msi_uninstall PREFIX MSI|PRODUCT-CODE [LOG]
# Uninstalls silently what the MSI installed (or the product with that code,
# {...}) from the Wine prefix PREFIX. Returns the exit code as Wine hands it
# on; 69 means that the product is not installed.
msi_uninstall() {
    if (($# < 2 || $# > 3)); then
        echo "usage: msi_uninstall PREFIX MSI|PRODUCT-CODE [LOG]" >&2
        return 2
    fi
    local prefix=$1 product=$2 log=${3:-} status=0 own_log='' name=$2
    [[ "$product" == \{*\} ]] || { product=$(kivo_windows_path "$product") && name=${name##*/}; }
    [ -n "$log" ] || { log=$(mktemp "${TMPDIR:-/tmp}/kivo-msiexec.XXXXXX") && own_log=1; }
    kivo_msiexec "$prefix" "$log" /x "$product" || status=$?
    kivo_msiexec_report "msiexec /x $name" "$status" "$log"
    [ -n "$own_log" ] && rm -f "$log"
    return "$status"
}

# Says what an msiexec run that did not simply succeed did.
kivo_msiexec_report() {
    local what=$1 status=$2 log=$3
    case $status in
    0) ;;
    194) echo "$what: done, but a file was in use; Windows replaces it when it starts next" >&2 ;;
    *)
        echo "$what failed with exit code $status; the end of its log:" >&2
        kivo_msi_log_tail "$log" >&2
        ;;
    esac
}
