# shellcheck shell=bash
# Authenticode signatures (SHA-256) on the Windows package, made with
# osslsigncode: on the programs and DLLs this project builds (Qt's and the
# compiler runtime's stay as their makers shipped them) and on the MSI made
# of them. Source it after scripts/lib/packages.sh and scripts/lib/msi.sh; it
# defines functions only.
#
# The certificate comes from the environment:
#
#   KIVO_SIGN_PKCS12          a PKCS#12 file (.p12, .pfx): the code-signing
#                             certificate, its private key and its chain
#   KIVO_SIGN_PASSWORD_FILE   a file that holds its password; osslsigncode
#                             reads it from there, so the password is on no
#                             command line and in no log
#   KIVO_SIGN_TIMESTAMP_URL   optional: an RFC 3161 time-stamp server, whose
#                             time-stamp keeps a signature valid after the
#                             certificate expires
#
#   signing_settings_check          fails, saying why, on settings that cannot work
#   package_msi FOLDER BUILD_DIR VERSION OUT.msi [MAINTAINER]
#   sign_file FILE
#   verify_signature FILE CA_FILE [TSA_CA_FILE]

kivo_sign_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# Far above any certificate file or password; a larger file is a wrong one.
kivo_sign_max_pkcs12_bytes=1048576
kivo_sign_max_password_bytes=4096

# signing_settings_check
# Returns 0 when a certificate is given and its settings can work, 1 when no
# certificate is given (nothing is signed), and 2, with one line saying what
# is wrong, on settings that cannot work: a password file without a
# certificate, a file that is missing or too large, a time-stamp URL that is
# not http(s).
signing_settings_check() {
    local pkcs12=${KIVO_SIGN_PKCS12:-} password=${KIVO_SIGN_PASSWORD_FILE:-} url=${KIVO_SIGN_TIMESTAMP_URL:-}
    if [ -z "$pkcs12" ]; then
        if [ -n "$password" ] || [ -n "$url" ]; then
            echo "${0##*/}: KIVO_SIGN_PASSWORD_FILE or KIVO_SIGN_TIMESTAMP_URL is set, but KIVO_SIGN_PKCS12 names no certificate" >&2
            return 2
        fi
        return 1
    fi
    local name file limit
    for name in KIVO_SIGN_PKCS12 KIVO_SIGN_PASSWORD_FILE; do
        file=${!name:-}
        limit=$kivo_sign_max_pkcs12_bytes
        [ "$name" = KIVO_SIGN_PASSWORD_FILE ] && limit=$kivo_sign_max_password_bytes
        if [ -z "$file" ]; then
            echo "${0##*/}: KIVO_SIGN_PKCS12 is set, but KIVO_SIGN_PASSWORD_FILE names no file with its password" >&2
            return 2
        elif [ ! -f "$file" ] || [ ! -r "$file" ]; then
            echo "${0##*/}: $name=$file is no readable file" >&2
            return 2
        elif (($(stat -c %s "$file") > limit)); then
            echo "${0##*/}: $name=$file is larger than $limit bytes; is it the right file?" >&2
            return 2
        fi
    done
    if [ -n "$url" ] && { ((${#url} > 2000)) || [[ ! "$url" =~ ^https?://[^[:space:]]+$ ]]; }; then
        echo "${0##*/}: KIVO_SIGN_TIMESTAMP_URL is no http:// or https:// URL of at most 2000 characters" >&2
        return 2
    fi
    require_commands osslsigncode:osslsigncode || return 2
}

# sign_file FILE
# Signs a program, DLL or MSI in place with the certificate of
# KIVO_SIGN_PKCS12 (SHA-256; time-stamped when KIVO_SIGN_TIMESTAMP_URL is
# set), naming the product and its web page as Windows shows them with the
# signature. A signature it already has is replaced.
sign_file() {
    local file=$1 status=0
    signing_settings_check || status=$?
    if ((status == 1)); then
        echo "${0##*/}: cannot sign $file: KIVO_SIGN_PKCS12 names no certificate" >&2
        return 1
    fi
    ((status == 0)) || return "$status"
    local product_name about_url
    product_name=$(project_setting KIVO_PRODUCT_NAME "$kivo_sign_root") || return 1
    about_url=$(project_setting KIVO_ABOUT_URL "$kivo_sign_root") || return 1
    local arguments=(sign -pkcs12 "$KIVO_SIGN_PKCS12" -readpass "$KIVO_SIGN_PASSWORD_FILE" -h sha256
        -n "$product_name" -i "$about_url")
    [ -n "${KIVO_SIGN_TIMESTAMP_URL:-}" ] && arguments+=(-ts "$KIVO_SIGN_TIMESTAMP_URL")
    local signed output
    signed=$(mktemp "$file.signing.XXXXXX") || return 1
    # osslsigncode writes a new file; it must not be there yet.
    rm -f "$signed"
    if ! output=$(osslsigncode "${arguments[@]}" -in "$file" -out "$signed" 2>&1); then
        rm -f "$signed"
        echo "${0##*/}: signing $file failed: $(kivo_sign_reason "$output")" >&2
        return 1
    fi
    chmod --reference="$file" "$signed" && mv -f "$signed" "$file"
}

# The first line of osslsigncode's output that says what went wrong.
kivo_sign_reason() {
    grep -vx 'Failed' <<<"$1" | grep -m 1 -iE 'fail|error|unable|wrong|no signature' || tail -n 1 <<<"$1"
}

# verify_signature FILE CA_FILE [TSA_CA_FILE]
# Succeeds when FILE carries a valid SHA-256 Authenticode signature whose
# certificate chains up to a certificate in CA_FILE and, with TSA_CA_FILE, a
# time-stamp whose certificate chains up to one in that file; else says why.
verify_signature() {
    local file=$1 ca_file=$2 tsa_ca_file=${3:-} output
    local arguments=(verify -CAfile "$ca_file")
    [ -n "$tsa_ca_file" ] && arguments+=(-TSA-CAfile "$tsa_ca_file")
    if ! output=$(osslsigncode "${arguments[@]}" -in "$file" 2>&1); then
        echo "${0##*/}: the signature of $file does not verify against $ca_file: $(kivo_sign_reason "$output")" >&2
        return 1
    fi
    if ! grep -q '^Message digest algorithm *: SHA256' <<<"$output"; then
        echo "${0##*/}: the signature of $file is not made with SHA-256: $(grep -m 1 '^Message digest algorithm' <<<"$output")" >&2
        return 1
    fi
    if [ -n "$tsa_ca_file" ] && ! grep -q '^Timestamp Server Signature verification: ok' <<<"$output"; then
        echo "${0##*/}: the signature of $file has no time-stamp that verifies against $tsa_ca_file" >&2
        return 1
    fi
}

# own_binaries BUILD_DIR
# The programs and DLLs the project builds, by their paths in the folder
# that `cmake --install` gives for Windows (packaging/CMakeLists.txt lists
# them in BUILD_DIR/kivo-own-binaries.txt).
own_binaries() {
    local list=$1/kivo-own-binaries.txt
    if [ ! -s "$list" ]; then
        echo "${0##*/}: $list is missing; is $1 a build for Windows?" >&2
        return 1
    fi
    cat "$list"
}

# package_msi FOLDER BUILD_DIR VERSION OUT.msi [MAINTAINER]
# Makes OUT.msi of FOLDER (the install of the Windows build in BUILD_DIR)
# with make_msi. With a certificate (KIVO_SIGN_PKCS12), the project's own
# programs and DLLs in FOLDER are signed first, so that the MSI carries them
# signed, and then the MSI; without one it says so in one line and signs
# nothing.
package_msi() {
    if (($# < 4 || $# > 5)); then
        echo "usage: package_msi FOLDER BUILD_DIR VERSION OUT.msi [MAINTAINER]" >&2
        return 2
    fi
    local folder=$1 build=$2 version=$3 out=$4 maintainer=${5:-} status=0 binaries binary
    signing_settings_check || status=$?
    case $status in
    0)
        binaries=$(own_binaries "$build") || return 1
        while IFS= read -r binary; do
            if [ ! -f "$folder/$binary" ]; then
                echo "${0##*/}: $folder has no $binary to sign" >&2
                return 1
            fi
            sign_file "$folder/$binary" || return 1
        done <<<"$binaries"
        ;;
    1) echo "${0##*/}: no certificate (KIVO_SIGN_PKCS12): the program and the MSI are not signed" >&2 ;;
    *) return "$status" ;;
    esac
    make_msi "$folder" "$version" "$out" "$maintainer" || return 1
    if ((status == 0)); then
        sign_file "$out" || { rm -f "$out"; return 1; }
    fi
}
