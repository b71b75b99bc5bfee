import os
import sys

BUILD = os.environ.get("VORK_PYTHON3_TREE")
if BUILD:
    sys.path.insert(0, BUILD)
