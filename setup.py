"""This project is built by the backend that pyproject.toml names, which pip
19 and later use.  Only an older pip runs this file: it refuses an
interpreter outside requires-python as a newer pip would, and otherwise says
what the file is for."""
import re
import sys

with open("pyproject.toml") as f:
    wanted = re.search(r'^requires-python = ">=([0-9.]+)"', f.read(), re.M).group(1)
if sys.version_info[:2] < tuple(int(p) for p in wanted.split(".")):
    sys.exit("ERROR: Package 'vork_parser' requires a different Python: %d.%d.%d not in "
             "'>=%s'" % (sys.version_info[:3] + (wanted,)))
sys.exit("vork_parser: this setup.py is only for pip older than 19, which cannot read "
         "pyproject.toml; upgrade pip (python3 -m pip install --upgrade pip) and install "
         "with pip install .")
