#!/bin/sh
# Installs the Debian packages the build, the tests and the demo need.
# As root it installs what is missing with apt-get; otherwise it prints the
# one command that would. dpkg-dev and lintian are for `make deb` and the
# test that puts its packages through Debian's checks.
set -e
PACKAGES="cmake ninja-build g++ clang make pkg-config libncurses-dev libgtest-dev libgmock-dev libfmt-dev libclang-rt-14-dev tmux python3 strace dpkg-dev lintian"
missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" = "0" ]; then
    echo "Installing:$missing"
    DEBIAN_FRONTEND=noninteractive apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing
else
    echo "Missing packages:$missing"
    echo "Run: sudo apt-get install -y$missing"
    exit 1
fi
