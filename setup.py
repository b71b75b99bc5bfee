"""This project is built by the backend that pyproject.toml names, which pip
19 and later use.  Only an older pip runs this file: it says so."""
import sys

sys.exit("vork_parser: this setup.py is only for pip older than 19, which cannot read "
         "pyproject.toml; upgrade pip (python3 -m pip install --upgrade pip) and install "
         "with pip install .")
