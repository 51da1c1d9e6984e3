"""python3 -m aerosolconv: the aerosolconv command."""

import sys

from .cli import main

sys.exit(main())
