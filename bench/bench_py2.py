"""Timings of the 64-bit Python 2 module in CPython 2.7.

  python2.7 bench_py2.py MODULE.so FILE.vork FILE.json SECONDS
Prints one JSON object: seconds per call of load, json.load and
marshal.loads on the same content.
"""
import imp
import json
import marshal
import sys
import time

module_path, vork_file, json_file, seconds = sys.argv[1], sys.argv[2], sys.argv[3], float(
    sys.argv[4])
vork = imp.load_dynamic("vork_parser64", module_path)
marshalled = marshal.dumps(json.load(open(json_file)))


def per_call(f):
    best = None
    for _ in range(5):
        n, start = 0, time.time()
        while True:
            f()
            n += 1
            elapsed = time.time() - start
            if elapsed > seconds / 5:
                break
        t = elapsed / n
        best = t if best is None else min(best, t)
    return best


print(json.dumps({
    "load": per_call(lambda: vork.load(vork_file)),
    "json.load": per_call(lambda: json.load(open(json_file))),
    "marshal.loads": per_call(lambda: marshal.loads(marshalled)),
}))
