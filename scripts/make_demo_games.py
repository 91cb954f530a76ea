#!/usr/bin/env python3
"""Writes the example Vorna game files of examples/demo/data.

Each game record is 372 bytes: the first player's name at offset 0, the
second player's at 131 (both NUL-terminated), whose move it is at 266
(0 first player, 1 second) and the play state at 267 (0 in play). The other
bytes belong to the game itself; here they hold a recognisable filler.
"""
import os
import sys

GAMES = {
    # number: (player one, player two, turn player, play state)
    3: ("Sysop", "Bob Jones", 1, 0),        # the opponent's move
    8: ("Alice Brown", "Sysop", 1, 2),      # finished: no turn is announced
    12: ("Carol White", "Sysop", 1, 0),     # Sysop's move
    20: ("Bob Jones", "Carol White", 0, 0), # Bob's move
    21: ("Alice Brown", "Carol White", 1, 0),  # Carol's move
}
INDEX = [0, 3, 8, 0, 12, 20, 21] + [0] * 18


def record(one, two, turn, state):
    data = bytearray(b"\xa5" * 372)
    data[0:131] = bytes(131)
    data[0:len(one)] = one.encode("ascii")
    data[131:266] = bytes(135)
    data[131:131 + len(two)] = two.encode("ascii")
    data[266] = turn
    data[267] = state
    return bytes(data)


def main(target):
    os.makedirs(target, exist_ok=True)
    with open(os.path.join(target, "games.dat"), "wb") as out:
        out.write(bytes(INDEX))
    for number, game in GAMES.items():
        with open(os.path.join(target, f"game{number}.dat"), "wb") as out:
            out.write(record(*game))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "examples", "demo", "data"))
