"""python -m vork_parser: the vork-check command."""
import sys

from vork_parser.check import main

if __name__ == "__main__":
    sys.exit(main())
