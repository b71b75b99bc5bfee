"""The page's data, made at build time from the package: the guide's own
examples to start from, each rule's section of the guide for its
warnings' hover, the rules that have a fix, and the version.  python3 page_data.py > data.js"""
import json
import re

import vork_parser
from vork_parser import _rules


def main():
    guide = _rules.guide_text()
    examples = [e for e in re.findall(r"```vork\n(.*?)```", guide, re.S)]
    data = {"version": vork_parser.__version__, "examples": examples,
            "guide": _rules.guide_sections(guide), "tabStop": vork_parser._TAB_STOP,
            "fixable": sorted(_rules.FIXABLE)}
    print("export default %s;" % json.dumps(data, indent=1))


if __name__ == "__main__":
    main()
