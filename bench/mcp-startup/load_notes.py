"""The yardstick for velto-mcp's first search: a script that only json.loads every
recordings/*/notes.json of a data home, the least any server must do before it can answer
from all of them.
"""
import glob
import json
import os
import sys


def main():
    home = sys.argv[1]
    for path in glob.glob(os.path.join(home, "recordings", "*", "notes.json")):
        with open(path, encoding="utf-8") as f:
            json.load(f)


if __name__ == "__main__":
    main()
