#!/bin/sh
# Installs every Debian package the build, the tests and the benchmark need.
# Idempotent: asks apt only for what is missing, and updates the package lists only then.
set -eu

PACKAGES="
build-essential cmake ninja-build pkg-config python3
libsdl2-dev libmruby-dev mruby libphysfs-dev libopenal-dev libstb-dev liblodepng-dev
libcjson-dev zlib1g-dev libexpat1-dev libmpg123-dev libcurl4-openssl-dev
googletest libgtest-dev
xvfb xdotool x11-utils xfonts-base sox vorbis-tools lame fonts-dejavu-core libopenal1 openssl
iso-codes fontconfig-config
clang libclang-rt-14-dev python3-fonttools
"

missing=""
for p in $PACKAGES; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    case "$status" in
        *"install ok installed"*) ;;
        *) missing="$missing $p" ;;
    esac
done

if [ -n "$missing" ]; then
    echo "setup: installing$missing"
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO="sudo"
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing
fi
