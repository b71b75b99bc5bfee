"""How long a Ctrl-C waits to stop each long call of the module.

  python3 interrupts.py PACKAGE_DIR FILE POINTS
For load, loads, lints, tokens and reformat of FILE: the whole call's time,
then a SIGINT at POINTS moments spread over the call, each sent by a helper
process that notes when it sent it (a thread of this process could not send
it while a call holds the interpreter lock).  Prints one JSON object:
{call: {"whole": seconds, "waits": [seconds from the signal to the
KeyboardInterrupt reaching the caller, ...], "inside": [whether it stopped
the call, rather than coming after its end, ...]}}.  After each interrupt a
small document must give what it gave at first (the thread's kept lexer and
parser are clean): else it fails.
"""
import json
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, sys.argv[1])
import vork_parser  # noqa: E402

SENDER = """
import os, signal, sys, time
for line in sys.stdin:
    at = float(line)
    while time.monotonic() < at:
        time.sleep(min(0.001, max(0.0, at - time.monotonic())))
    os.kill(int(sys.argv[1]), signal.SIGINT)
    print(time.monotonic(), flush=True)
"""


def main():
    path, points = sys.argv[2], int(sys.argv[3])
    with open(path, "rb") as f:
        data = f.read()
    calls = {"load()": lambda: vork_parser.load(path), "loads()": lambda: vork_parser.loads(data),
             "lints()": lambda: vork_parser.lints(data),
             "tokens()": lambda: vork_parser.tokens(data),
             "reformat()": lambda: vork_parser.reformat(data)}
    signal.signal(signal.SIGINT, signal.default_int_handler)
    sender = subprocess.Popen([sys.executable, "-c", SENDER, str(os.getpid())],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                              bufsize=1)
    small = b'header { a 1 }\ngame "G" { installer { } run { if a = b { x "1" } } }\n'
    checks = (vork_parser.loads, vork_parser.lints, vork_parser.tokens, vork_parser.reformat)
    expected = [f(small) for f in checks]
    results = {}
    for name, call in calls.items():
        start = time.monotonic()
        call()
        whole = time.monotonic() - start
        waits, inside = [], []
        for k in range(points):
            start = time.monotonic()
            # spread over the first nine tenths: a later call may run a
            # little faster than the first, and a signal after its end
            # waits for the caller's own work (freeing the value dropped)
            at = start + 0.9 * whole * (k + 0.5) / points
            sender.stdin.write("%r\n" % at)
            returned = False
            try:
                call()
                returned = True
                while True:  # the call ended first: the signal lands here
                    time.sleep(0.001)
            except KeyboardInterrupt:
                caught = time.monotonic()
            waits.append(caught - float(sender.stdout.readline()))
            inside.append(not returned)
            if [f(small) for f in checks] != expected:
                sys.exit("%s: a call after the interrupt at point %d differs" % (name, k))
        results[name] = {"whole": whole, "waits": waits, "inside": inside}
    sender.stdin.close()
    sender.wait()
    print(json.dumps(results))


main()
