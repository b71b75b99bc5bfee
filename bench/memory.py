"""Peak memory of one call, in a fresh process of the interpreter given.

  python memory.py MODULE_DIR CALL FILE [JSON_FILE]
Python 2.7 or 3.  CALL is load, loads, reformat or tokens (the module's), json.load
or json.loads (of JSON_FILE).  Prints the value's own size (its objects'
sizes, each object once), the process's high-water mark (VmHWM, reset just
before the call) beyond what it held then, and what it holds right after
the call beyond that, in bytes.  For loads, reformat and tokens the
file's bytes are read first, so the input is not counted (nor is the
size of what tokens gives, which holds no Python objects).
"""
from __future__ import print_function

import json
import os
import sys


def status(key):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1]) * 1024


def deep_size(value):
    """The sizes of the objects value reaches, each counted once (a string
    shared by many statements is one object)."""
    seen = set()
    total = 0
    stack = [value]
    while stack:
        o = stack.pop()
        if id(o) in seen:
            continue
        seen.add(id(o))
        total += sys.getsizeof(o)
        if isinstance(o, dict):
            for k, v in o.items():
                stack.append(k)
                stack.append(v)
        elif isinstance(o, list):
            stack.extend(o)
    return total


def main():
    module_dir, call, path = sys.argv[1], sys.argv[2], sys.argv[3]
    if sys.version_info[0] == 2:
        import imp
        vork = imp.load_dynamic("vork_parser64", os.path.join(module_dir, "vork_parser64.so"))
    else:
        sys.path.insert(0, module_dir)
        import vork_parser as vork
    source = sys.argv[4] if call.startswith("json") else path
    read_first = ("loads", "reformat", "tokens", "json.loads")
    data = open(source, "rb").read() if call in read_first else None
    if call == "json.loads":
        data = data.decode("utf-8")
    base = status("VmRSS")
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")  # start the high-water mark afresh here
    if call == "load":
        value = vork.load(path)
    elif call == "loads":
        value = vork.loads(data)
    elif call == "reformat":
        value = vork.reformat(data)
    elif call == "tokens":
        value = vork.tokens(data)
    elif call == "json.load":
        with open(source) as f:
            value = json.load(f)
    else:
        value = json.loads(data)
    peak = status("VmHWM") - base
    after = status("VmRSS") - base
    print(0 if call == "tokens" else deep_size(value), peak, after)


main()
