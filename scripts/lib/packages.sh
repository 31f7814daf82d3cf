# Shared by the scripts: installing Debian packages and checking for the
# commands a script is about to run. Source it; it defines functions only.

# install_packages PACKAGE...
# Installs those of the packages that are missing, with apt-get, as root or
# through sudo. Recommended packages are left out: where a tool needs one,
# it is named in the list itself.
install_packages() {
    local missing=() p
    for p in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$p")
        fi
    done
    ((${#missing[@]} == 0)) && return 0

    echo "${0##*/}: installing ${missing[*]}" >&2
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        if ! command -v sudo >/dev/null; then
            echo "${0##*/}: needs root or sudo to install ${missing[*]}" >&2
            return 1
        fi
        sudo=(sudo)
    fi
    "${sudo[@]}" apt-get update -q
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# require_commands COMMAND:PACKAGE...
# Fails with one line naming the package of the first command that is not on
# PATH, before the script starts work that would stop deep inside.
require_commands() {
    local pair
    for pair in "$@"; do
        if ! command -v "${pair%%:*}" >/dev/null; then
            echo "${0##*/}: '${pair%%:*}' is missing; install the Debian package ${pair#*:} (scripts/setup does)" >&2
            return 1
        fi
    done
}
