#!/bin/sh
# For BBSes that start a door with the node number as its only argument
# (Talisman's rundoor): turns it into the node's DOOR32.SYS and --node.
#
# Copy this script into the game directory beside vorna-door.sh, write the
# BBS's Temp Path (talisman.ini, [Paths], as an absolute path) after the ":-"
# below or set TALISMAN_TEMP in the BBS's environment, and name the script
# as the menu item's data.
TEMP_PATH=${TALISMAN_TEMP:-/home/bbs/talisman/temp}

node=${1:-}
case $node in
    ''|*[!0-9]*)
        printf "talisman-door.sh: expected the node number, got '%s'\r\n" "$node"
        exit 1
        ;;
esac
here=$(dirname -- "$0")
exec "$here/vorna-door.sh" --node "$node" "$TEMP_PATH/$node/door32.sys"
