"""python3 -m aerosolconv: the aerosolconv command."""

import sys

from .cli import main

# Worker processes import this module again under another name; only the
# command itself runs.
if __name__ == "__main__":
    sys.exit(main())
