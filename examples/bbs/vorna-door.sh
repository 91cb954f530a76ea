#!/bin/sh
# Starts the Vorna turn notifier for one node of a multi-node BBS.
#
#   vorna-door.sh DROPFILE [NODE]
#
# DROPFILE is the drop file the BBS wrote for this node (DOOR.SYS,
# DOOR32.SYS, DORINFOx.DEF, ... or the node directory holding it); NODE, when
# given, is the node number (it is also taken from the drop file). Every node
# runs the door in the same door directory, which holds door.cfg and the game
# files under data/; the game files are only read, so any number of nodes can
# run the door at once. Each node's drop file is its own and is rewritten in
# place when the door ends.
#
# Set VORNA_DIR to the door directory (default: the directory of this script).
set -e
dropfile=${1:?usage: vorna-door.sh DROPFILE [NODE]}
door_dir=${VORNA_DIR:-$(cd "$(dirname "$0")" && pwd)}
if [ -n "$2" ]; then
    TASK=$2
    export TASK
fi
cd "$door_dir"
exec ./vorna-notify "$dropfile"
