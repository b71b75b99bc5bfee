"""Only a pip too old to read the build backend named in pyproject.toml
(before pip 19) runs this file; it refuses as a newer pip would."""
import re
import sys

with open("pyproject.toml") as f:
    wanted = re.search(r'^requires-python = "([^"]+)"', f.read(), re.M).group(1)
sys.exit("ERROR: Package 'vork_parser' requires a different Python: %d.%d.%d not in '%s' "
         "(or a newer pip, which reads pyproject.toml)" % (sys.version_info[:3] + (wanted,)))
