#!/usr/bin/env bash
# The Windows installer, under Wine, in a Wine prefix of its own: an older
# version installs; the current one replaces it in place (one entry under
# Apps & features, with the new version, the publisher and the icon; the
# files are the new ones, none of the old ones is left); the older one is
# then refused; the same version built anew replaces itself; the installed
# program starts from its folder with nothing else on its path; the Start
# menu shortcut points at it; the uninstall leaves no file, folder, shortcut
# or entry behind.
#
# The current version is signed as scripts/package-win32 signs it, with a
# throw-away code-signing certificate made here under a test root: the
# program and the MSI carry signatures that verify against that root, Qt's
# and the runtime's DLLs stay as they were, and the signed MSI installs and
# uninstalls; the rebuilt MSI is also time-stamped by a time-stamp server on
# loopback (tsa_server.py). The older version is made without a certificate. The MSI's
# File table carries the versions of the program and of Qt's DLLs, and its
# entry under Apps & features the contact, help link and home page.
#
#   windows_msi_test.sh BUILD_DIR
#
# BUILD_DIR is a cross build of the whole display for Windows (its
# `cmake --install` gives the folder the MSI carries). Needs wixl and msitools,
# osslsigncode, openssl and python3, Wine, and an X display for the program's
# start (without one it runs itself under xvfb-run).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
source "$root/scripts/lib/packages.sh"
source "$root/scripts/lib/msi.sh"
source "$root/scripts/lib/sign.sh"

if (($# != 1)); then
    echo "usage: ${0##*/} BUILD_DIR" >&2
    exit 2
fi
build=$(cd "$1" && pwd)

require_commands cmake:cmake wixl:wixl wixl-heat:wixl msiinfo:msitools msibuild:msitools wine:wine wineserver:wine \
    wineboot:wine winepath:wine strings:binutils osslsigncode:osslsigncode openssl:openssl python3:python3
if [ -z "${DISPLAY:-}" ]; then
    require_commands xvfb-run:xvfb xauth:xauth
    exec xvfb-run -a -s "-screen 0 1280x800x24" bash "$0" "$@"
fi

program=kivo-customer-display.exe
source_dir=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")
version=$(project_setting VERSION "$source_dir")
product_name=$(project_setting KIVO_PRODUCT_NAME "$source_dir")
maintainer=$(sed -n 's/^KIVO_MAINTAINER:STRING=//p' "$build/CMakeCache.txt")
publisher=$(msi_publisher "$maintainer")
old_version=0.9.0
if [ "$(printf '%s\n' "$old_version" "$version" | sort -V | tail -n 1)" = "$old_version" ]; then
    echo "${0##*/}: the project's version $version is not above $old_version, the older one this test installs" >&2
    exit 1
fi

# The certificate is the test's own, whatever the environment names.
unset KIVO_SIGN_PKCS12 KIVO_SIGN_PASSWORD_FILE KIVO_SIGN_TIMESTAMP_URL

work=$(mktemp -d "${TMPDIR:-/tmp}/kivo-windows-msi.XXXXXX")
export WINEPREFIX="$work/prefix"
mkdir "$WINEPREFIX"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=" # no Mono or Gecko installer prompts
tsa_pid=
cleanup() {
    wineserver -k >/dev/null 2>&1 || true
    [ -z "$tsa_pid" ] || kill "$tsa_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

failures=0
checks=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
# check DESCRIPTION COMMAND...: counts the check and fails with DESCRIPTION
# when the command fails.
check() {
    local description=$1
    shift
    checks=$((checks + 1))
    "$@" || fail "$description"
}
# fails COMMAND...: succeeds when the command fails (its complaint unshown).
fails() {
    ! "$@" 2>/dev/null
}
# quietly COMMAND...: runs it with its output aside, shown when it fails.
quietly() {
    local status=0
    "$@" >"$work/quiet-output" 2>&1 || status=$?
    ((status == 0)) || { echo "${0##*/}: failed (exit $status): $*" >&2; cat "$work/quiet-output" >&2; exit "$status"; }
}

# --- The MSIs: the current version, the same built anew, an older one ---

folder="$work/folder"
cmake --install "$build" --prefix "$folder" --strip >/dev/null
# The older version's folder has a file the current one no longer ships and
# an older text of another: the upgrade must leave neither behind.
old_folder="$work/old-folder"
cp -r "$folder" "$old_folder"
mkdir -p "$old_folder/licenses"
echo "A file only $old_version shipped." >"$old_folder/licenses/retired.txt"
changed_file=licenses/qrcodegen-MIT.txt
echo "(as shipped with $old_version)" >>"$old_folder/$changed_file"

# A throw-away code-signing certificate: a test root, and a certificate it
# issues for code signing, kept with its key under a random password in a
# PKCS#12 file; and another root, which issued nothing here.
signing="$work/signing"
mkdir -m 700 "$signing"
quietly openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=KIVO test root" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -keyout "$signing/root.key" -out "$signing/root.pem"
quietly openssl req -newkey rsa:2048 -nodes -subj "/CN=$publisher" -keyout "$signing/signer.key" -out "$signing/signer.csr"
printf '%s\n' basicConstraints=CA:FALSE keyUsage=critical,digitalSignature extendedKeyUsage=codeSigning \
    >"$signing/signer.ext"
quietly openssl x509 -req -days 2 -in "$signing/signer.csr" -CA "$signing/root.pem" -CAkey "$signing/root.key" \
    -CAcreateserial -extfile "$signing/signer.ext" -out "$signing/signer.pem"
openssl rand -hex 24 >"$signing/password"
quietly openssl pkcs12 -export -inkey "$signing/signer.key" -in "$signing/signer.pem" \
    -passout "file:$signing/password" -out "$signing/signer.p12"
quietly openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Another root" \
    -keyout "$signing/other-root.key" -out "$signing/other-root.pem"
# A time-stamp server on loopback, with a time-stamping certificate of the
# same root.
quietly openssl req -newkey rsa:2048 -nodes -subj "/CN=KIVO test time-stamps" \
    -keyout "$signing/tsa.key" -out "$signing/tsa.csr"
printf '%s\n' basicConstraints=CA:FALSE keyUsage=critical,digitalSignature extendedKeyUsage=critical,timeStamping \
    >"$signing/tsa.ext"
quietly openssl x509 -req -days 2 -in "$signing/tsa.csr" -CA "$signing/root.pem" -CAkey "$signing/root.key" \
    -CAcreateserial -extfile "$signing/tsa.ext" -out "$signing/tsa.pem"
echo 01 >"$signing/tsa.serial"
cat >"$signing/tsa.cnf" <<EOF
[ tsa ]
default_tsa = tsa_config
[ tsa_config ]
serial = $signing/tsa.serial
signer_cert = $signing/tsa.pem
certs = $signing/root.pem
signer_key = $signing/tsa.key
signer_digest = sha256
default_policy = 1.3.6.1.4.1.4146.2.3
digests = sha256, sha384, sha512
accuracy = secs:1
ess_cert_id_alg = sha256
EOF
rm "$signing/root.key" "$signing/signer.key"
python3 "$here/tsa_server.py" "$signing/tsa.cnf" "$signing/tsa.port" 2>"$work/tsa.log" &
tsa_pid=$!
for ((i = 0; i < 50; i++)); do
    [ -s "$signing/tsa.port" ] && break
    kill -0 "$tsa_pid" 2>/dev/null || break
    sleep 0.1
done
tsa_url="http://127.0.0.1:$(cat "$signing/tsa.port" 2>/dev/null)/"

# The older version without a certificate, the current one with it, as
# scripts/package-win32 makes them; the same version built anew is signed
# as well.
status=0
package_msi "$old_folder" "$build" "$old_version" "$work/old.msi" "$maintainer" 2>"$work/unsigned.txt" || status=$?
check "making the MSI without a certificate failed (exit $status): $(head -c 500 "$work/unsigned.txt")" \
    test "$status" -eq 0
check "without a certificate, package_msi said not one line but: $(cat "$work/unsigned.txt")" \
    test "$(wc -l <"$work/unsigned.txt")" -eq 1 -a -n "$(grep 'not signed' "$work/unsigned.txt")"
KIVO_SIGN_PKCS12="$signing/signer.p12" KIVO_SIGN_PASSWORD_FILE="$signing/password" \
    package_msi "$folder" "$build" "$version" "$work/new.msi" "$maintainer"
make_msi "$folder" "$version" "$work/rebuilt.msi" "$maintainer"
status=0
KIVO_SIGN_PKCS12="$signing/signer.p12" KIVO_SIGN_PASSWORD_FILE="$signing/password" KIVO_SIGN_TIMESTAMP_URL="$tsa_url" \
    sign_file "$work/rebuilt.msi" || status=$?
check "signing rebuilt.msi with a time-stamp from $tsa_url failed (exit $status): $(head -c 500 "$work/tsa.log")" \
    test "$status" -eq 0
old_code=$(msi_product_code "$work/old.msi")
new_code=$(msi_product_code "$work/new.msi")
rebuilt_code=$(msi_product_code "$work/rebuilt.msi")

# --- The signatures ---

root_ca="$signing/root.pem"
check "the signature of new.msi does not verify" verify_signature "$work/new.msi" "$root_ca"
check "the signature of rebuilt.msi or its time-stamp does not verify" \
    verify_signature "$work/rebuilt.msi" "$root_ca" "$root_ca"
check "the signature of new.msi verifies against a root that did not issue it" \
    fails verify_signature "$work/new.msi" "$signing/other-root.pem"
check "old.msi, made without a certificate, is signed" fails verify_signature "$work/old.msi" "$root_ca"
# What is built here is signed; what comes from the Qt for Windows (Qt's
# DLLs and plugins, the compiler runtime beside them) is the same as before
# the signing.
qt_dir=$(sed -n 's/^Qt6_DIR:PATH=//p' "$build/CMakeCache.txt")
qt_prefix=${qt_dir%/lib/cmake/Qt6}
signed=0
while IFS= read -r -d '' file; do
    relative=${file#"$folder"/}
    if [ -f "$qt_prefix/bin/$relative" ] || [ -f "$qt_prefix/plugins/$relative" ]; then
        check "$relative, not built here, was changed by the signing" cmp -s "$file" "$old_folder/$relative"
    else
        signed=$((signed + 1))
        check "the signature of $relative, built here, does not verify" verify_signature "$file" "$root_ca"
    fi
done < <(find "$folder" -type f \( -iname '*.exe' -o -iname '*.dll' \) -print0)
check "found $signed programs or DLLs built here, expected $program at least" test "$signed" -ge 1
# A wrong password fails, saying so in one line and without the password.
echo wrong >"$work/wrong-password"
status=0
KIVO_SIGN_PKCS12="$signing/signer.p12" KIVO_SIGN_PASSWORD_FILE="$work/wrong-password" \
    sign_file "$work/old.msi" 2>"$work/wrong.txt" || status=$?
check "signing with a wrong password exited $status and said: $(cat "$work/wrong.txt")" \
    test "$status" -ne 0 -a "$(wc -l <"$work/wrong.txt")" -eq 1 -a -n "$(grep -i 'password' "$work/wrong.txt")"
check "signing with a wrong password left a signature on old.msi" fails verify_signature "$work/old.msi" "$root_ca"
check "a message shows the password" fails grep -rqF "$(cat "$signing/password")" "$work/wrong.txt" "$work/unsigned.txt"

# --- What the MSI holds (what Wine's installer does not show) ---

# msi_table MSI TABLE: the table's rows (none when it is missing).
msi_table() {
    msiinfo export "$1" "$2" 2>/dev/null | tr -d '\r' | tail -n +4 || true
}
file_count=$(find "$folder" -type f | wc -l)
msi_file_count=$(msi_table "$work/new.msi" File | wc -l)
check "the MSI holds $msi_file_count files, the folder $file_count" test "$msi_file_count" -eq "$file_count"
# Every component 64-bit (msidbComponentAttributes64bit), so that Windows
# neither redirects its files nor its registry entries to the 32-bit places.
not_64_bit=$(msi_table "$work/new.msi" Component | awk -F '\t' 'int($4 / 256) % 2 == 0 { print $1 }')
check "components not marked 64-bit: $not_64_bit" test -z "$not_64_bit"
check "the MSI's platform is not x64: $(msiinfo suminfo "$work/new.msi" | grep Template)" \
    grep -q '^Template: x64;' <(msiinfo suminfo "$work/new.msi")
# Windows shows this message when an older version is started over a newer
# one; Wine's installer refuses without showing or logging it.
check "the MSI has no downgrade message naming the product" \
    grep -q "A newer version of \[ProductName\] is already installed" <(msi_table "$work/new.msi" LaunchCondition)
check "the two builds of $version have the same ProductCode $new_code" test "$new_code" != "$rebuilt_code"

# The File table holds the version of each file with a version resource:
# Windows Installer compares them when it replaces files.
file_versions=$(msi_table "$work/new.msi" File | awk -F '\t' '{ print $3 "\t" $5 }')
# file_version NAME: the Version column of the file of that name.
file_version() {
    awk -F '\t' -v name="$1" '$1 == name { print $2 }' <<<"$file_versions"
}
shown=$(file_version "$program")
check "the File table gives $program the version '$shown', expected $version.0" test "$shown" = "$version.0"
qt_version=$(sed -n 's/^set(PACKAGE_VERSION "\([0-9.]*\)")$/\1/p' "$qt_dir"/Qt6ConfigVersion*.cmake | head -n 1)
qt_files=0
# Qt's DLLs at the top and its plugins in the folders below.
while IFS= read -r name; do
    qt_files=$((qt_files + 1))
    shown=$(file_version "$name")
    check "the File table gives $name the version '$shown', expected Qt's $qt_version.0" test "$shown" = "$qt_version.0"
done < <(find "$folder" \( -path "$folder/Qt6*.dll" -o -path "$folder/*/*.dll" \) -printf '%f\n')
check "found $qt_files of Qt's DLLs in the folder" test "$qt_files" -ge 6
unexpected=$(awk -F '\t' '$2 != "" && $1 !~ /[.](dll|exe)$/' <<<"$file_versions")
check "files that are no program or DLL have versions: $unexpected" test -z "$unexpected"

# Apps & features: who to contact, the help link and the home page.
properties=$(msi_table "$work/new.msi" Property)
for pair in "ARPCONTACT=$maintainer" "ARPHELPLINK=$(project_setting KIVO_HELP_URL "$source_dir")" \
    "ARPURLINFOABOUT=$(project_setting KIVO_ABOUT_URL "$source_dir")"; do
    shown=$(awk -F '\t' -v name="${pair%%=*}" '$1 == name { print $2 }' <<<"$properties")
    check "the MSI's ${pair%%=*} is '$shown', expected '${pair#*=}'" test "$shown" = "${pair#*=}"
done

# --- A Wine prefix of its own ---

wine_output="$work/wine-output"
wine_setup() {
    local status=0
    "$@" >"$wine_output" 2>&1 || status=$?
    if ((status != 0)); then
        echo "${0##*/}: setting up Wine failed (exit $status): $*" >&2
        cat "$wine_output" >&2
        exit "$status"
    fi
}
wine_setup wineserver -p
wine_setup wineboot --init

uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
install_dir_windows="C:\\Program Files\\$product_name"
install_dir=$(winepath -u "$install_dir_windows" 2>/dev/null)
install_dir=${install_dir%/}

# The product codes under Apps & features with the product's name.
registered_codes() {
    wine uninstaller --list 2>/dev/null | tr -d '\r' \
        | awk -F '[|]+' -v name="$product_name" '$2 == name { print $1 }' || true
}
# registry_value KEY NAME: the data of a value, as `reg query` prints it
# (nothing when there is no such value).
registry_value() {
    wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' \
        | awk -v name="$2" '$1 == name { sub(/^[ \t]*[^ \t]+[ \t]+[^ \t]+[ \t]+/, ""); print; exit }' || true
}
# check_registered CODE VERSION: CODE is the one product of that name, with
# VERSION and the publisher.
check_registered() {
    local code=$1 expected_version=$2 codes
    codes=$(registered_codes | tr '\n' ' ')
    check "registered products are '$codes', expected only $code" test "$codes" = "$code "
    local shown_version shown_publisher
    shown_version=$(registry_value "$uninstall_key\\$code" DisplayVersion)
    shown_publisher=$(registry_value "$uninstall_key\\$code" Publisher)
    check "DisplayVersion of $code is '$shown_version', expected $expected_version" \
        test "$shown_version" = "$expected_version"
    check "Publisher of $code is '$shown_publisher', expected '$publisher'" test "$shown_publisher" = "$publisher"
}
# check_files FOLDER: the installed folder holds exactly FOLDER's files.
check_files() {
    local differences
    differences=$(diff -rq "$1" "$install_dir" 2>&1) || true
    check "the installed files differ from ${1##*/}: $(head -n 5 <<<"$differences")" test -z "$differences"
}

# --- The older version, then the current one over it ---

status=0
msi_install "$WINEPREFIX" "$work/old.msi" "$work/old.log" || status=$?
check "installing $old_version failed (exit $status)" test "$status" -eq 0
check_registered "$old_code" "$old_version"
check_files "$old_folder"

status=0
msi_install "$WINEPREFIX" "$work/new.msi" "$work/new.log" || status=$?
check "installing $version over $old_version failed (exit $status)" test "$status" -eq 0
check_registered "$new_code" "$version"
check_files "$folder"

key="$uninstall_key\\$new_code"
for value in NoModify NoRepair; do
    shown=$(registry_value "$key" "$value")
    check "$value of $new_code is '$shown', expected 0x1" test "$shown" = 0x1
done
for pair in "Contact=$maintainer" "HelpLink=$(project_setting KIVO_HELP_URL "$source_dir")" \
    "URLInfoAbout=$(project_setting KIVO_ABOUT_URL "$source_dir")"; do
    shown=$(registry_value "$key" "${pair%%=*}")
    check "${pair%%=*} of $new_code is '$shown', expected '${pair#*=}'" test "$shown" = "${pair#*=}"
done
# The program went into the MSI signed.
check "the installed $program carries no signature that verifies" verify_signature "$install_dir/$program" "$root_ca"
shown=$(registry_value "$key" InstallLocation)
check "InstallLocation is '$shown', expected '$install_dir_windows\\'" test "$shown" = "$install_dir_windows\\"
# Apps & features takes an MSI's icon from the product's registration
# (Windows also writes it as DisplayIcon to the Uninstall key; Wine does not).
# product_icon CODE: its Windows path.
product_icon() {
    local packed i
    packed=$(sed -E 's/[{}-]//g' <<<"$1")
    packed=$(rev <<<"${packed:0:8}")$(rev <<<"${packed:8:4}")$(rev <<<"${packed:12:4}")$(
        for ((i = 16; i < 32; i += 2)); do rev <<<"${packed:i:2}"; done | tr -d '\n')
    registry_value "HKLM\\Software\\Classes\\Installer\\Products\\$packed" ProductIcon
}
icon=$(product_icon "$new_code")
icon_file=$(winepath -u "${icon:-C:\\none}" 2>/dev/null)
check "the product's icon '$icon' is not packaging/kivo-customer-display.ico" cmp -s "$icon_file" "$root/packaging/kivo-customer-display.ico"

# --- An older version over the current one is refused ---

status=0
msi_install "$WINEPREFIX" "$work/old.msi" "$work/downgrade.log" 2>/dev/null || status=$?
check "installing $old_version over $version succeeded; it must be refused" test "$status" -ne 0
check "installing $old_version over $version did not find the newer version (KIVO_NEWER_VERSION_FOUND)" \
    grep -q "KIVO_NEWER_VERSION_FOUND = $new_code" <(kivo_msi_log_tail "$work/downgrade.log" 100000)
check_registered "$new_code" "$version"
check_files "$folder"

# --- The same version built anew replaces itself ---

status=0
msi_install "$WINEPREFIX" "$work/rebuilt.msi" "$work/rebuilt.log" || status=$?
check "installing a new build of $version over $version failed (exit $status)" test "$status" -eq 0
check_registered "$rebuilt_code" "$version"
check_files "$folder"
check "the replaced build's icon $icon is still there" test ! -e "$icon_file"
icon=$(product_icon "$rebuilt_code")
icon_file=$(winepath -u "${icon:-C:\\none}" 2>/dev/null)

# --- The installed program starts from its folder alone ---

run_installed() {
    (cd "$work" && env -u WINEPATH -u QT_PLUGIN_PATH -u QT_QPA_PLATFORM -u QT_QPA_PLATFORM_PLUGIN_PATH \
        wine "$install_dir_windows\\$program" "$@" >"$work/out.txt" 2>"$work/err.txt" </dev/null)
}
status=0
run_installed --version || status=$?
check "--version of the installed program exited $status and printed '$(head -c 500 "$work/out.txt")' $(head -c 500 "$work/err.txt")" \
    grep -qx "kivo-customer-display $version" <(tr -d '\r' <"$work/out.txt")
status=0
run_installed --list-screens || status=$?
check "--list-screens of the installed program exited $status and listed no screen: '$(head -c 500 "$work/out.txt")' $(head -c 500 "$work/err.txt")" \
    grep -q '^1 ' "$work/out.txt"

# --- The Start menu shortcut ---

# Windows puts it in the Start menu of all users; Wine's installer takes the
# user's. Either way it is where the installer's ProgramMenuFolder points.
menu_folder=$(tr -d '\r' <"$work/rebuilt.log" | sed -n 's/^Property([SC]): ProgramMenuFolder = //p' | head -n 1) || true
shortcut=
if [ -n "$menu_folder" ]; then
    shortcut=$(winepath -u "$menu_folder" 2>/dev/null)
    shortcut="${shortcut%/}/$product_name.lnk"
fi
check "no shortcut '$product_name.lnk' in the ProgramMenuFolder '$menu_folder'" test -n "$shortcut" -a -f "$shortcut"
if [ -f "$shortcut" ]; then
    # A shell link holds its paths in the ANSI code page and in UTF-16.
    links=$(strings -a "$shortcut" && strings -a -e l "$shortcut")
    check "the shortcut does not point at $install_dir_windows\\$program" \
        grep -qF "$install_dir_windows\\$program" <<<"$links"
    check "the shortcut's icon is not the product's '$icon'" grep -qF "$icon" <<<"$links"
fi

# --- The uninstall leaves nothing behind ---

status=0
msi_uninstall "$WINEPREFIX" "$work/rebuilt.msi" "$work/uninstall.log" || status=$?
check "uninstalling failed (exit $status)" test "$status" -eq 0
codes=$(registered_codes | tr '\n' ' ')
check "after the uninstall, registered products are '$codes'" test -z "$codes"
check "after the uninstall, $install_dir_windows is still there: $(find "$install_dir" 2>/dev/null | head -n 5)" \
    test ! -e "$install_dir"
check "after the uninstall, the shortcut $shortcut is still there" test -n "$shortcut" -a ! -e "$shortcut"
check "after the uninstall, the icon $icon is still there" test ! -e "$icon_file"

if ((failures > 0)); then
    echo "$failures of $checks checks of the Windows installer failed" >&2
    exit 1
fi
echo "The Windows installer: $checks checks passed ($old_version, then $version over it, $old_version refused, $version rebuilt over itself, started, uninstalled)"
