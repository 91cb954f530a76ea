#!/bin/sh
# Starts the Vorna turn notifier for one node of a BBS.
#
#   vorna-door.sh [OPTION]... DROPFILE [NODE]
#
# Every argument goes to vorna-notify as it stands (vorna-notify --help
# lists them): the drop file the BBS wrote for this node (or the directory
# holding it), the node number, and where the BBS needs them the caller's
# line (--line fd:N, --line tcp:HOST:PORT, --line unix:PATH) and --telnet.
#
# The door runs in the game directory, which holds door.cfg, DOOR.LOG and the
# game files under data/: VORNA_DIR when it is set, else the directory this
# script is in (a copy or a symbolic link of it in the game directory does).
# The program is VORNA_NOTIFY when it is set, else vorna-notify beside this
# script (or beside the file a link of it points to), else vorna-notify on
# PATH.
#
# Every node may run the door at once: the game files are only read, each
# node's drop file is its own, and the log takes whole lines from each.
here=$(dirname -- "$0")
here=$(cd -- "$here" && pwd -P) || exit 1

program=${VORNA_NOTIFY:-}
if [ -z "$program" ]; then
    if [ -x "$here/vorna-notify" ]; then
        program=$here/vorna-notify
    else
        real=$(readlink -f -- "$0" 2>/dev/null) || real=
        if [ -n "$real" ] && [ -x "$(dirname -- "$real")/vorna-notify" ]; then
            program=$(dirname -- "$real")/vorna-notify
        else
            program=$(command -v vorna-notify) || program=
        fi
    fi
fi
if [ -z "$program" ] || [ ! -x "$program" ]; then
    # The BBS shows the door's output to the caller; the sysop needs the why.
    # The caller's terminal is raw: the line ends in CR LF, as the door's do.
    printf 'vorna-door.sh: vorna-notify not found (set VORNA_NOTIFY)\r\n'
    exit 1
fi

cd -- "${VORNA_DIR:-$here}" 2>/dev/null || {
    printf 'vorna-door.sh: cannot enter the game directory %s\r\n' "${VORNA_DIR:-$here}"
    exit 1
}
exec "$program" "$@"
