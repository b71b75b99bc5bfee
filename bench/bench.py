"""The benchmark: one table, every row a ratio to a peer measured beside it.

  bench.py BUILD_DIR [--quick]
Run it through scripts/bench.sh, which builds first.
"""
import functools
import gc
import json
import os
import subprocess
import sys
import tempfile
import threading
import time
import tomllib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
BUILD = os.path.abspath(sys.argv[1])
QUICK = "--quick" in sys.argv
sys.path.insert(0, os.path.join(BUILD, "python3"))
sys.path.insert(0, HERE)

import vork_parser  # noqa: E402
from documents import (commented, commented_conditions, conditions, description,  # noqa: E402
                       toml_document)
from lsp_session import edits_then_requests, outline  # noqa: E402
import editors  # noqa: E402

try:
    import yaml
    YAML_LOADER = yaml.CSafeLoader
except (ImportError, AttributeError):
    yaml = None

KB, MB = 1024, 1024 * 1024
rows = []


def row(group, what, ours, peer_name, peer, target=None, ok=None):
    rows.append((group, what, ours, peer_name, peer, target, ok))


def interleaved(funcs, seconds, rounds=7):
    """Best time per call of each function, their windows taken in turn so
    that every one sees the same machine.  A window is at least one call."""
    best = [None] * len(funcs)
    for _ in range(rounds):
        for i, f in enumerate(funcs):
            n, start = 0, time.perf_counter()
            while True:
                f()
                n += 1
                elapsed = time.perf_counter() - start
                if elapsed > seconds / rounds:
                    break
            t = elapsed / n
            best[i] = t if best[i] is None else min(best[i], t)
    return best


def per_call(f, seconds=1.0, rounds=5):
    """Best time per call over a few windows."""
    return interleaved([f], seconds, rounds)[0]


def once(f, rounds=2):
    """Best time of single calls."""
    return interleaved([f], 0, rounds)[0]


def write(directory, name, data):
    path = os.path.join(directory, name)
    with open(path, "wb") as f:
        f.write(data.encode("utf-8", "surrogateescape") if isinstance(data, str) else data)
    return path


def documents(directory, size, tag):
    """The description file and its JSON, TOML and YAML equivalents."""
    source = description(size)
    paths = {"vork": write(directory, tag + ".vork", source)}
    value = vork_parser.load(paths["vork"])
    paths["json"] = write(directory, tag + ".json", json.dumps(value))
    paths["toml"] = write(directory, tag + ".toml", toml_document(value))
    if yaml:
        paths["yaml"] = write(directory, tag + ".yaml",
                              yaml.dump(value, Dumper=yaml.CSafeDumper))
    # The equivalents hold the same content.
    assert json.load(open(paths["json"])) == value
    assert tomllib.load(open(paths["toml"], "rb")) == value
    return paths


def split(path, seconds):
    out = subprocess.run([os.path.join(BUILD, "bench", "vork-split"), path, str(seconds)],
                         capture_output=True, text=True, check=True).stdout
    return {k: float(v) * 1e-6 for k, v in (line.split() for line in out.splitlines())}


def compare_formats(group, paths, seconds, rounds, json_limit=None, paused_limit=None):
    """load() against the other formats' loaders on the same content.

    json_limit: the most load() may take, as a multiple of json.load(open());
    paused_limit: the same against json.load with its collector paused.
    """
    text = open(paths["json"]).read()

    def json_paused():
        # The collector paused around the call, as load() does for its values.
        gc.disable()
        try:
            return json.load(open(paths["json"]))
        finally:
            gc.enable()

    funcs = [lambda: vork_parser.load(paths["vork"]),
             lambda: json.load(open(paths["json"])),
             lambda: json.loads(text),
             lambda: tomllib.load(open(paths["toml"], "rb")),
             json_paused]
    if yaml:
        funcs.append(lambda: yaml.load(open(paths["yaml"]), Loader=YAML_LOADER))
    times = interleaved(funcs, seconds, rounds)
    load, json_load, json_loads, toml, json_load_paused = times[:5]
    row(group, "load()", load, "json.load(open())", json_load,
        None if json_limit is None else "<= %gx peer" % json_limit,
        None if json_limit is None else load <= json_limit * json_load)
    row(group, "load()", load, "json.load(open()), collector paused", json_load_paused,
        None if paused_limit is None else "<= %gx peer" % paused_limit,
        None if paused_limit is None else load <= paused_limit * json_load_paused)
    row(group, "load()", load, "json.loads", json_loads)
    row(group, "load()", load, "tomllib.load", toml, "peer >= 5x ours", toml >= 5 * load)
    if yaml:
        row(group, "load()", load, "yaml CSafeLoader", times[5], "peer >= 8x ours",
            times[5] >= 8 * load)
    return load


# What a program that reads one large file meets: each call timed in a
# process of its own, after its imports, so that no other library's freed
# memory changes how fast it allocates.  NAME is bound to the file's path.
FRESH_CALLS = {
    "load": "vork_parser.load(NAME)",
    "json_paused": "gc.disable(); json.load(open(NAME))",
    "loads": "vork_parser.loads(DATA)",
    "reformat": "vork_parser.reformat(DATA)",
    "tokens": "for t in vork_parser.tokens(DATA):\n    t.kind, t.end",  # as highlighted()
}


def fresh(call, path, rounds):
    """The best time of a call, each round in a new interpreter."""
    tree = os.path.join(BUILD, "python3")
    code = ("import gc, json, sys, time\nsys.path.insert(0, %r)\nimport vork_parser\n"
            "NAME = %r\nDATA = open(NAME, 'rb').read()\nstart = time.perf_counter()\n%s\n"
            "print(time.perf_counter() - start)\n" % (tree, path, FRESH_CALLS[call]))
    best = None
    for _ in range(rounds):
        out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                             check=True).stdout
        t = float(out)
        best = t if best is None else min(best, t)
    return best


def fresh_rows(group, paths, vork_path, rounds):
    """The large rows each call in a process of its own."""
    group += ", each call in a fresh process"
    load = fresh("load", vork_path, rounds)
    paused = fresh("json_paused", paths["json"], rounds)
    row(group, "load()", load, "json.load(open()), collector paused", paused, "<= 1x peer",
        load <= paused)
    loads = fresh("loads", vork_path, rounds)
    for call, limit in (("reformat", 2), ("tokens", 1.5)):
        t = fresh(call, vork_path, rounds)
        row(group, "reformat()" if call == "reformat" else
            "tokens() and a pass over kind and end", t, "loads()", loads,
            "<= %gx peer" % limit, t <= limit * loads)


def python2_rows(group, paths, seconds, json_limit=None):
    module = os.path.join(BUILD, "vork_parser64.so")
    out = subprocess.run([os.path.join(ROOT, "scripts", "python2.sh"),
                          os.path.join(HERE, "bench_py2.py"), module, paths["vork"],
                          paths["json"], str(seconds)],
                         capture_output=True, text=True, check=True).stdout
    t = json.loads(out)
    row(group, "load()", t["load"], "json.load", t["json.load"],
        None if json_limit is None else "<= %gx peer" % json_limit,
        None if json_limit is None else t["load"] <= json_limit * t["json.load"])
    row(group, "load()", t["load"], "marshal.loads", t["marshal.loads"])


def highlighted(data):
    """What a highlighter does: the tokens, and each one's kind and end."""
    for t in vork_parser.tokens(data):
        t.kind, t.end


def held_per_byte(make, data):
    """The memory that what make(data) returns holds, per byte of data."""
    import tracemalloc
    gc.collect()
    tracemalloc.start()
    before = tracemalloc.get_traced_memory()[0]
    kept = make(data)
    held = tracemalloc.get_traced_memory()[0] - before
    tracemalloc.stop()
    del kept
    return held / len(data)


def peak(call, path, json_path=None, python2=False):
    """(the value's own bytes, the peak beyond what the process held just
    before, what it holds after the call beyond that) of one call, in a
    fresh process (memory.py)."""
    if python2:
        command = [os.path.join(ROOT, "scripts", "python2.sh"), os.path.join(HERE, "memory.py"),
                   BUILD]
    else:
        command = [sys.executable, os.path.join(HERE, "memory.py"), os.path.join(BUILD, "python3")]
    out = subprocess.run(command + [call, path] + ([json_path] if json_path else []),
                         capture_output=True, text=True, check=True).stdout.split()
    return int(out[0]), int(out[1]), int(out[2])


def memory_row(path, size):
    """The value's own memory and one load's peak beyond it, per file byte."""
    value_bytes, top, _ = peak("load", path)
    return value_bytes / size, max(top - value_bytes, 0) / size


def memory_rows(group, vork_path, json_path, python2=False):
    """Peak memory beyond the value of load() and loads() (and of
    reformat(), its result included) against json's on the same content,
    per byte of the description file; and of load() beyond what the process
    holds once the call has returned (the value and the allocator's own
    rounding of its objects)."""
    size = os.path.getsize(vork_path)
    measured = {}

    def beyond(call, source, json_source=None):
        measured[call] = peak(call, source, json_source, python2)
        value_bytes, top, _ = measured[call]
        return (top - value_bytes) / size

    ours = beyond("load", vork_path)
    theirs = beyond("json.load", vork_path, json_path)
    # Python 2's module renders its whole tree once the parse is done: its
    # target is json.load's own peak.
    row(group, "load(): peak beyond the value, per file byte", ours,
        "json.load, the same content", theirs, "<= peer" if python2 else "<= 1",
        ours <= theirs if python2 else ours <= 1)
    row(group, "load(): peak beyond what is held after the call, per file byte",
        (measured["load"][1] - measured["load"][2]) / size, "json.load, the same content",
        (measured["json.load"][1] - measured["json.load"][2]) / size)
    if python2:
        return
    ours = beyond("loads", vork_path)
    row(group, "loads(): peak beyond the value and its input, per file byte", ours,
        "json.loads, the same content", beyond("json.loads", vork_path, json_path), "<= 1",
        ours <= 1)
    top = peak("reformat", vork_path)[1] / size
    row(group, "reformat(): peak, its result included, per file byte", top,
        "load(), the same", measured["load"][1] / size, "<= 3", top <= 3)


def interrupt_rows(group, path, points):
    """The longest wait of a Ctrl-C over points moments of each long call."""
    out = subprocess.run([sys.executable, os.path.join(HERE, "interrupts.py"),
                          os.path.join(BUILD, "python3"), path, str(points)],
                         capture_output=True, text=True, check=True).stdout
    for name, r in json.loads(out).items():
        inside = [w for w, stopped in zip(r["waits"], r["inside"]) if stopped]
        longest = max(inside or r["waits"])
        row(group, "%s: longest wait over %d points in the call (of %d)"
            % (name, len(inside), points), longest, "the whole call", r["whole"], "<= 0.1 s",
            longest <= 0.1)


def threads(work_lists, counts, rounds=5):
    """Wall time of N threads each running its own list of calls, for each
    loader (one list of lists per loader); loaders and rounds in turn."""
    def work(calls):
        for f in calls:
            f()  # keep no result: a growing heap would measure page faults

    def run(lists, n):
        ts = [threading.Thread(target=work, args=(lists[k],)) for k in range(n)]
        start = time.perf_counter()
        for t in ts:
            t.start()
        for t in ts:
            t.join()
        return time.perf_counter() - start
    best = [dict() for _ in work_lists]
    for n in counts:
        for _ in range(rounds):
            for i, lists in enumerate(work_lists):
                t = run(lists, n)  # best of the rounds: the machine is shared
                best[i][n] = min(best[i].get(n, t), t)
    return best


def main():
    seconds = 0.5 if QUICK else 2.0
    with tempfile.TemporaryDirectory() as tmp:
        small = documents(tmp, 2 * KB, "small")
        big = documents(tmp, 10 * MB, "big")

        g = "Python 3, 2 KB"
        load_small = compare_formats(g, small, 5 * seconds, 7, json_limit=1.25)
        parts = split(small["vork"], seconds / 2)
        row(g, "load()", load_small, "lexer+parser pass (C++)", parts["parse"], "<= 1.15x peer",
            load_small <= 1.15 * parts["parse"])

        with open(small["vork"], "rb") as f:
            small_bytes = f.read()
        loads_t, lints_t = interleaved([lambda: vork_parser.loads(small_bytes),
                                        lambda: vork_parser.lints(small_bytes)], 2 * seconds)
        row(g, "lints()", lints_t, "loads()", loads_t, "<= 1.5x peer", lints_t <= 1.5 * loads_t)
        loads_t, tokens_t = interleaved([lambda: vork_parser.loads(small_bytes),
                                         lambda: highlighted(small_bytes)], 2 * seconds)
        row(g, "tokens() and a pass over kind and end", tokens_t, "loads()", loads_t,
            "<= 1.5x peer", tokens_t <= 1.5 * loads_t)
        loads_t, reformat_t = interleaved([lambda: vork_parser.loads(small_bytes),
                                           lambda: vork_parser.reformat(small_bytes)],
                                          2 * seconds)
        row(g, "reformat()", reformat_t, "loads()", loads_t, "<= 2x peer",
            reformat_t <= 2 * loads_t)

        load_big = compare_formats("Python 3, 10 MB", big, 0, 2 if QUICK else 3, json_limit=0.8,
                                   paused_limit=1.3)
        with open(big["vork"], "rb") as f:
            big_bytes = f.read()
        loads_t, tokens_t = interleaved([lambda: vork_parser.loads(big_bytes),
                                         lambda: highlighted(big_bytes)], 0,
                                        2 if QUICK else 3)
        row("Python 3, 10 MB", "tokens() and a pass over kind and end", tokens_t, "loads()",
            loads_t, "<= 1.5x peer", tokens_t <= 1.5 * loads_t)
        held, listed = held_per_byte(vork_parser.tokens, big_bytes), held_per_byte(
            vork_parser._token_list, big_bytes)
        row("Python 3, 10 MB", "tokens(): memory held, per file byte", held,
            "the same tokens as a list, per file byte", listed, "<= 12", held <= 12)
        top = peak("tokens", big["vork"])[1] / len(big_bytes)
        row("Python 3, 10 MB", "tokens(): peak, its result included, per file byte", top,
            "what it holds, per file byte", held, "<= 6", top <= 6)
        loads_t, reformat_t = interleaved([lambda: vork_parser.loads(big_bytes),
                                           lambda: vork_parser.reformat(big_bytes)], 0,
                                          2 if QUICK else 3)
        row("Python 3, 10 MB", "reformat()", reformat_t, "loads()", loads_t, "<= 2x peer",
            reformat_t <= 2 * loads_t)
        # A file made mostly of conditions: the writer's condition trees at their largest.
        condition_bytes = conditions(10 * MB).encode()
        loads_t, reformat_t = interleaved([lambda: vork_parser.loads(condition_bytes),
                                           lambda: vork_parser.reformat(condition_bytes)], 0,
                                          2 if QUICK else 3)
        row("Python 3, 10 MB of conditions", "reformat()", reformat_t, "loads()", loads_t,
            "<= 2x peer", reformat_t <= 2 * loads_t)
        # As people write them: comments of each kind, escapes, char
        # literals and every operator.
        for group, make in (("Python 3, 8 MB by hand", commented),
                            ("Python 3, 8 MB of conditions by hand", commented_conditions)):
            by_hand = make(8 * MB).encode()
            loads_t, reformat_t = interleaved([lambda: vork_parser.loads(by_hand),
                                               lambda: vork_parser.reformat(by_hand)], 0,
                                              2 if QUICK else 3)
            row(group, "reformat()", reformat_t, "loads()", loads_t, "<= 2x peer",
                reformat_t <= 2 * loads_t)

        fresh_rows("Python 3, 10 MB", big, big["vork"], 3 if QUICK else 5)
        memory_rows("Python 3, 10 MB", big["vork"], big["json"])
        if QUICK:
            interrupt_rows("Ctrl-C (Python 3), 10 MB", big["vork"], 4)
        else:
            huge = write(tmp, "huge.vork", description(100 * MB))
            huge_json = write(tmp, "huge.json", json.dumps(vork_parser.load(huge)))
            memory_rows("Python 3, 100 MB", huge, huge_json)
            interrupt_rows("Ctrl-C (Python 3), 100 MB", huge, 6)
            os.remove(huge_json)

        for label, paths in (("2 KB", small), ("10 MB", big)):
            value = vork_parser.load(paths["vork"])
            if label == "2 KB":
                ours, peer = interleaved([lambda: vork_parser.dumps(value),
                                          lambda: json.dumps(value)], 2 * seconds)
            else:
                ours, peer = interleaved([lambda: vork_parser.dumps(value),
                                          lambda: json.dumps(value)], 0, 2 if QUICK else 3)
            row("Python 3, " + label, "dumps()", ours, "json.dumps", peer, "<= 1.5x peer",
                ours <= 1.5 * peer)

        import_rows(tmp, 10 if QUICK else 40)
        catalogue_rows(tmp)
        formatter_rows(tmp)
        editing_rows(tmp)
        playground_rows()
        server_rows()
        editor_rows(tmp)

        python2_rows("Python 2.7, 2 KB", small, seconds, json_limit=1.25)
        python2_rows("Python 2.7, 10 MB", big, 2 * seconds if not QUICK else 1, json_limit=1.0)
        memory_rows("Python 2.7, 10 MB", big["vork"], big["json"], python2=True)

        # 200 KB, the size of the threads' files below: what runs under the
        # interpreter lock, against a parse through the same module that
        # only checks (it reads, lexes, parses and frees the tree as a load
        # does, on a thread of the module's own).
        middle = write(tmp, "middle.vork", description(200 * KB))
        batch = 50

        def checks():
            vork_parser._lint_paths([middle] * batch, 1, False)
        load_middle, check_middle = interleaved(
            [lambda: vork_parser.load(middle), checks], seconds)
        check_middle /= batch
        g = "Split of one load, 200 KB"
        row(g, "a parse that only checks (the same module)", check_middle, "whole load()",
            load_middle)
        row(g, "rendering, the call and the caller's freeing of the value", load_middle -
            check_middle, "whole load()", load_middle)
        for label, paths, load_t, secs in (("2 KB", small, load_small, seconds / 2),
                                           ("10 MB", big, load_big, 0.5)):
            parts = split(paths["vork"], secs)
            render = max(load_t - parts["read"] - parts["parse"] - parts["release"], 0)
            phases = [("open and read", parts["read"]), ("lexing", parts["lex"]),
                      ("parsing (with tree)", parts["parse"] - parts["lex"]),
                      ("  of it: building the tree", parts["tree"]),
                      ("rendering and call overhead", render), ("release", parts["release"])]
            if label == "2 KB":
                # Paid only by a thread's first load, or a load inside another.
                phases.append(("a new lexer and parser (not paid: the thread's are kept)",
                               max(parts["parse-new"] - parts["parse"], 0)))
            for name, t in phases:
                row("Split of one load, " + label, name, t, "whole load()", load_t)
            # The lexer's window against the runtime's own input path, same bytes.
            row("Lexing alone, " + label, "window path", parts["lex"], "runtime's own path",
                parts["lex-runtime"], "<= 1/3.5 of peer",
                parts["lex"] * 3.5 <= parts["lex-runtime"])
            # Lexer and parser together: the window and the parser's ring against
            # the runtime's own input path and token buffer.
            row("Lexing and parsing, " + label, "window and ring", parts["parse"],
                "runtime's own paths", parts["parse-runtime"])

        g = "Cost growth (Python 3)"
        sizes = [KB, 100 * KB, 10 * MB] + ([] if QUICK else [100 * MB])
        per_byte = {}
        for size in sizes:
            path = write(tmp, "grow%d.vork" % size, description(size))
            real = os.path.getsize(path)
            t = per_call(lambda: vork_parser.load(path), seconds) if size <= 100 * KB else once(
                lambda: vork_parser.load(path), rounds=1 if size > 10 * MB else 3)
            per_byte[size] = t / real
            value_ratio, transient_ratio = memory_row(path, real)
            row(g, "%s: time per byte" % human(size), per_byte[size], "time per byte at 100 KB",
                per_byte.get(100 * KB, per_byte[size]) if size >= 100 * KB else per_byte[size],
                "within 15% from 100 KB" if size >= 100 * KB else None,
                abs(per_byte[size] / per_byte[100 * KB] - 1) <= 0.15 if size >= 100 * KB else None)
            # Small files are dominated by fixed costs; the bound is on growth.
            big_file = size >= 10 * MB
            rows.append((g, "%s: peak beyond the value, per file byte" % human(size),
                         transient_ratio, "value's own memory, per file byte", value_ratio,
                         "small constant" if big_file else None,
                         transient_ratio < 16 if big_file else None))

        g = "Threads (Python 3), N threads each loading its own files"
        counts = sorted({1, 2, 4, os.cpu_count() or 1})
        per_thread = {}
        for k in range(max(counts)):
            per_thread[k] = [write(tmp, "t%d_%d.vork" % (k, j), description(200 * KB))
                             for j in range(4 if QUICK else 10)]
        json_paths = {}
        for k, paths in per_thread.items():
            json_paths[k] = []
            for p in paths:
                json_paths[k].append(write(tmp, os.path.basename(p) + ".json",
                                           json.dumps(vork_parser.load(p))))
        ours, theirs = threads(
            [{k: [lambda p=p: vork_parser.load(p) for p in ps] for k, ps in per_thread.items()},
             {k: [lambda p=p: json.load(open(p)) for p in ps] for k, ps in json_paths.items()}],
            counts)
        for n in counts:
            speed = n * ours[1] / ours[n]
            peer_speed = n * theirs[1] / theirs[n]
            target = 0.8 * n if n < 4 else 2.8
            rows.append((g, "N=%d: speed-up" % n, speed, "json.load speed-up", peer_speed,
                         ">= %.1f" % target, speed >= target))
    print_table()


def import_time(module, path, rounds):
    """Best cumulative time of importing module in a fresh interpreter, from
    its own -X importtime report."""
    best = None
    for _ in range(rounds):
        report = subprocess.run([sys.executable, "-X", "importtime", "-c", "import " + module],
                                capture_output=True, text=True, check=True,
                                env=dict(os.environ, PYTHONPATH=path)).stderr
        for line in report.splitlines():
            parts = [p.strip() for p in line.split("|")]
            if len(parts) == 3 and parts[2] == module:
                t = int(parts[1]) * 1e-6
                best = t if best is None else min(best, t)
    return best


def import_rows(tmp, rounds):
    """import vork_parser, the package, against the extension alone, as the
    module was imported before it had a package around it."""
    package = os.path.join(BUILD, "python3")
    # Compiled, as pip leaves an installed package.
    subprocess.run([sys.executable, "-m", "compileall", "-q", os.path.join(package, "vork_parser")],
                   check=True)
    bare = os.path.join(tmp, "bare")
    os.makedirs(bare)
    extension = vork_parser._vork_parser.__file__
    os.symlink(extension, os.path.join(bare, os.path.basename(extension)))
    ours, peer = [], []
    for _ in range(rounds):  # taken in turn, so both see the same machine
        ours.append(import_time("vork_parser", package, 1))
        peer.append(import_time("_vork_parser", bare, 1))
    row("Python 3", "import vork_parser", min(ours), "the extension alone", min(peer),
        "<= 1.1x peer", min(ours) <= 1.1 * min(peer))


def catalogue_rows(tmp):
    """vork-check --check and --lint over two catalogues, with the default
    number of jobs (the cores) against --jobs 1: whole commands."""
    tool = os.path.join(BUILD, "python3", "vork-check")
    cores = len(os.sched_getaffinity(0))
    small = 500 if QUICK else 5000
    for label, count, size in (("%d files of 2 KB" % small, small, 2 * KB),
                               ("200 files of 200 KB", 200, 200 * KB)):
        folder = os.path.join(tmp, "catalogue%d" % size)
        os.mkdir(folder)
        source = description(size)
        for i in range(count):
            write(folder, "g%05d.vork" % i, source)
        # The large files on N = min(cores, 8) cores, as a machine of N cores
        # would run them (the default is one job a core the process may use).
        n = cores if size < 100 * KB else min(cores, 8)
        pin = ["taskset", "-c", "0-%d" % (n - 1)] if n < cores else []
        for mode in ("--check", "--lint"):
            def command(*extra):
                return lambda: subprocess.run(pin + [tool, mode, *extra, folder], check=False,
                                              stdout=subprocess.DEVNULL)
            default, alone = interleaved([command(), command("--jobs", "1")], 0,
                                         rounds=2 if QUICK else 3)
            group = "vork-check, %s (%d cores)" % (label, n)
            if size < 100 * KB:
                row(group, mode + ", default jobs", default, mode + " --jobs 1", alone,
                    "<= 1x peer", default <= alone)
            else:
                row(group, mode + ", default jobs: speed-up", alone / default,
                    "--jobs 1", 1.0, ">= %.1f" % (0.6 * n), alone / default >= 0.6 * n)
        if size < 100 * KB:
            schema_rows(tool, folder, "vork-check, %s" % label)
    peak_rows(tool, tmp)


def peak_rows(tool, tmp):
    """The peak memory of vork-check --lint and --check over 10,000 files of
    the benchmark's documents, with each number of jobs."""
    folder = os.path.join(tmp, "catalogue-many")
    os.mkdir(folder)
    source = description(2 * KB)
    count = 2000 if QUICK else 10000
    for i in range(count):
        write(folder, "g%05d.vork" % i, source)
    MiB = 1024 * 1024
    for mode in ("--lint", "--check"):
        for jobs in (1, 4, len(os.sched_getaffinity(0))):
            # GNU time forks the tool from a small process: a child of this
            # one would start from this process's high-water mark.
            p = subprocess.run(["/usr/bin/time", "-f", "%M", tool, mode, "--jobs", str(jobs),
                                folder], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                               text=True)
            peak = int(p.stderr.split()[-1]) * 1024
            row("vork-check, %d files of 2 KB" % count, "%s --jobs %d: peak memory, MB" % (
                mode, jobs), peak / MiB, "the files' bytes, MB", count * len(source) / MiB,
                "< 100", peak < 100 * MiB)


def schema_rows(tool, folder, group):
    """--lint with the example schema against --lint, and --infer-schema on
    at most 8 cores, over a catalogue."""
    schema = os.path.join(ROOT, "examples", "catalogue.toml")
    run = lambda *args: lambda: subprocess.run([tool, *args, folder], check=False,
                                               stdout=subprocess.DEVNULL)
    checked, plain = interleaved([run("--lint", "--schema", schema), run("--lint")], 0,
                                 rounds=2 if QUICK else 3)
    row(group, "--lint with the example schema", checked, "--lint", plain, "<= 1.3x peer",
        checked <= 1.3 * plain)
    n = min(len(os.sched_getaffinity(0)), 8)
    pin = ["taskset", "-c", "0-%d" % (n - 1)]
    inferred = once(lambda: subprocess.run(pin + [tool, "--infer-schema", folder], check=False,
                                           stdout=subprocess.DEVNULL))
    row(group, "--infer-schema on %d cores" % n, inferred, "--lint", plain, "< 3 s",
        inferred < 3.0)


def catalogue_files(tmp, name, count):
    """A folder for a catalogue of count 2 KB files: the folder, a file's
    text laid out and the same text laid out otherwise, the files' names."""
    folder = os.path.join(tmp, name)
    os.mkdir(folder)
    tidy = vork_parser.reformat(description(2 * KB).encode())
    messy = tidy.replace(b"    ", b"  ")
    return folder, tidy, messy, [os.path.join(folder, "g%05d.vork" % i) for i in range(count)]


def fill_files(names, text, upto=None):
    """The first upto of the files (all of them) written with text, the
    others removed."""
    upto = len(names) if upto is None else upto
    for n in names[:upto]:
        with open(n, "wb") as f:
            f.write(text)
    for n in names[upto:]:
        if os.path.exists(n):
            os.remove(n)


def timed_over(names, command, text):
    """A command's time over the files, written anew with text first."""
    fill_files(names, text)
    start = time.perf_counter()
    subprocess.run(command, check=False, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def formatter_rows(tmp):
    """vork-fmt over a catalogue of 2 KB files against vork-check --check
    on the same files: when nothing changes, and when every file changes
    (each run on files written anew, outside the timing), beside the bare
    floor of the latter: each file's text written to a new file renamed
    over it, as the formatter must to never leave one half written."""
    count = 500 if QUICK else 5000
    folder, tidy, messy, names = catalogue_files(tmp, "formatter", count)
    fmt = os.path.join(BUILD, "python3", "vork-fmt")
    checker = os.path.join(BUILD, "python3", "vork-check")

    fill = functools.partial(fill_files, names)
    timed = functools.partial(timed_over, names)

    def renames():
        fill(messy)
        start = time.perf_counter()
        for n in names:
            with open(n + ".tmp", "wb") as f:
                f.write(tidy)
            os.replace(n + ".tmp", n)
        return time.perf_counter() - start

    rounds = 2 if QUICK else 3
    check_t = min(timed([checker, "--check", folder], tidy) for _ in range(rounds))
    same = min(timed([fmt, "-q", folder], tidy) for _ in range(rounds))
    changed = min(timed([fmt, "-q", folder], messy) for _ in range(rounds))
    floor = min(renames() for _ in range(rounds))
    group = "vork-fmt, %d files of 2 KB" % count
    row(group, "nothing changes", same, "vork-check --check", check_t, "<= 2x peer",
        same <= 2 * check_t)
    row(group, "every file changes", changed, "vork-check --check", check_t, "<= 4x peer",
        changed <= 4 * check_t)
    row(group, "every file changes", changed, "write and rename alone (Python)", floor)


def editing_rows(tmp):
    """vork-edit over a catalogue of 2 KB files, all cores: set when every
    file changes against vork-fmt when every file changes (each run on
    files written anew, outside the timing), get against vork-check
    --check, and the peak memory at a tenth of the files and at all; and
    vork-diff's work on two 10 MB documents against two loads()."""
    count = 1000 if QUICK else 10000
    folder, tidy, messy, names = catalogue_files(tmp, "editing", count)
    tools = {t: os.path.join(BUILD, "python3", t)
             for t in ("vork-edit", "vork-fmt", "vork-check")}

    fill = functools.partial(fill_files, names)
    timed = functools.partial(timed_over, names)

    rounds = 2 if QUICK else 3
    edit = tools["vork-edit"]
    group = "vork-edit, %d files of 2 KB" % count
    set_t = min(timed([edit, "set", "-q", "header.revision", "99", folder], tidy)
                for _ in range(rounds))
    fmt_t = min(timed([tools["vork-fmt"], "-q", folder], messy) for _ in range(rounds))
    row(group, "set, every file changes", set_t, "vork-fmt, every file changes", fmt_t,
        "<= 1.5x peer", set_t <= 1.5 * fmt_t)
    get_t = min(timed([edit, "get", "**.language", folder], tidy) for _ in range(rounds))
    check_t = min(timed([tools["vork-check"], "--check", folder], tidy) for _ in range(rounds))
    row(group, "get **.language", get_t, "vork-check --check", check_t, "<= 1.2x peer",
        get_t <= 1.2 * check_t)
    peaks = []
    for upto in (count // 10, count):
        fill(tidy, upto)
        # GNU time reports the largest process of the run: the tool or a worker.
        p = subprocess.run(["/usr/bin/time", "-f", "%M", edit, "set", "-q", "header.revision",
                            "98", folder], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                           text=True)
        peaks.append(int(p.stderr.split()[-1]) / 1024)
    row(group, "set: peak memory, MB", peaks[1], "at %d files, MB" % (count // 10), peaks[0],
        "<= 1.2x peer", peaks[1] <= 1.2 * peaks[0])
    from vork_parser._value_diff import diff_texts
    old = description(10 * MB).encode()
    new = old.replace(b"sb16", b"adlib", 20).replace(b"\n", b"\n\n", 20)
    diff_t = once(lambda: diff_texts(old, new))
    loads_t = once(lambda: (vork_parser.loads(old), vork_parser.loads(new)))
    row("vork-diff, two 10 MB documents", "the changes of values", diff_t,
        "two loads()", loads_t, "<= 2x peer", diff_t <= 2 * loads_t)


def playground_rows():
    """The playground's page, gzipped as a static host sends it: the whole
    page (the engine, the editor and the guide's sections inside its
    script) against the engine alone."""
    import gzip
    out = os.path.join(ROOT, "build-playground")
    subprocess.run([os.path.join(ROOT, "scripts", "playground.sh")], check=True,
                   stdout=subprocess.DEVNULL, env=dict(os.environ, BUILD_DIR=BUILD))
    site = os.path.join(out, "site")
    page = sum(len(gzip.compress(open(os.path.join(site, n), "rb").read(), 9))
               for n in os.listdir(site))
    with open(os.path.join(out, "wasm", "vork_engine.js"), "rb") as f:
        engine = len(gzip.compress(f.read(), 9))
    row("playground", "the whole page, gzipped, KB", page / KB,
        "the engine alone (its module inside its script), KB", engine / KB, "<= 400",
        page <= 400 * KB)


def server_rows():
    """vork-ls on a 13 MB document as an editor drives it (see
    lsp_session.py): requests against the module's own work on the same
    text, and the server's peak memory against the document's size."""
    text = description(13 * 1000 * 1000)
    data = text.encode()
    session = edits_then_requests(os.path.join(BUILD, "python3", "vork-ls"), text)
    lints_t = once(lambda: vork_parser.lints(data))
    loads_t = once(lambda: vork_parser.loads(data))
    group = "vork-ls, a 13 MB document (%d warnings)" % len(vork_parser.lints(data))
    row(group, "first diagnostics after opening", session["open"], "lints() of it", lints_t)
    row(group, "symbols on opening", session["first symbols"], "loads() of it", loads_t)
    row(group, "hover on a warning", session["hover"], "loads() of it", loads_t,
        "<= 100 ms", session["hover"] <= 0.1)
    row(group, "the same hover right after 200 one-character edits",
        session["hover after edits"], "loads() of it", loads_t, "<= 100 ms",
        session["hover after edits"] <= 0.1)
    row(group, "symbols after the edits", session["symbols after edits"], "loads() of it",
        loads_t, "<= 2 s", session["symbols after edits"] <= 2.0)
    peak = session["peak"] / len(data)
    row(group, "peak memory, per file byte", peak, "the document, per file byte", 1.0,
        "<= 10", peak <= 10)
    # An outline of many keys: a header of 450,000 definitions.
    keys = ("header {\n" + "".join("  key_number_%d \"value %d\"\n" % (i, i) for i in range(450000))
            + '}\ngame "G" { installer { } run { } }\n')
    seconds, peak = outline(os.path.join(BUILD, "python3", "vork-ls"), keys)
    group = "vork-ls, a header of 450,000 keys (%s)" % human(len(keys))
    parse_t = once(lambda: vork_parser._parse_outline(keys.encode()))
    row(group, "symbols", seconds, "_parse_outline() of it", parse_t, "<= 2 s", seconds <= 2.0)
    row(group, "peak memory, per file byte", peak / len(keys), "the document, per file byte",
        1.0, "<= 10", peak / len(keys) <= 10)


def editor_rows(tmp):
    """The editor files in their editors, beside the same editor's modes
    for JSON and TOML on the same content (see editors.py); rows for the
    editors installed."""
    folder = os.path.join(tmp, "editors")
    os.mkdir(folder)
    text = description(MB)
    paths = editors.write_documents(folder, text, vork_parser.loads(text))
    keys = 100 if QUICK else 300
    lines = [paths[form, "lines"] for form in ("vork", "json", "toml")]
    for program, name in (("vim", "Vim"), ("nvim", "Neovim")):
        times = editors.vim_typing(program, lines, folder, keys)
        if times is None:
            continue
        group = "%s, 1 MB of %d lines" % (name, text.count("\n"))
        (_, ours), (_, json_t), (_, toml_t) = times
        row(group, "%d keys typed, a redraw each" % keys, ours, "the same in its JSON", json_t,
            *(("<= 2x peer", ours <= 2 * json_t) if program == "vim" else ()))
        row(group, "%d keys typed, a redraw each" % keys, ours, "the same in its TOML", toml_t)
    coloured = editors.emacs_colouring(lines + [paths["vork", "line"], paths["json", "line"]],
                                       folder)
    if coloured is not None:
        (ours, _), (js, _), (toml_t, _), (ours_line, _), (js_line, _) = coloured
        group = "Emacs, 1 MB (font-lock-ensure)"
        row(group, "vork-mode, %d lines" % text.count("\n"), ours, "conf-toml-mode, same content",
            toml_t, "<= 2x peer", ours <= 2 * toml_t)
        row(group, "vork-mode, %d lines" % text.count("\n"), ours, "js-mode, same content", js)
        row(group, "vork-mode, one line", ours_line, "js-mode, same content on one line",
            js_line, "<= 2x peer", ours_line <= 2 * js_line)


def human(size):
    return "%d MB" % (size // MB) if size >= MB else "%d KB" % (size // KB)


def show(v, unit):
    if unit == "ratio":
        return "%.2f" % v
    if v >= 1:
        return "%.2f s" % v
    if v >= 1e-3:
        return "%.2f ms" % (v * 1e3)
    if v >= 1e-6:
        return "%.1f us" % (v * 1e6)
    return "%.1f ns" % (v * 1e9)


def print_table():
    print("| group | measure | ours | peer | peer's | ours / peer | target | met |")
    print("|---|---|---|---|---|---|---|---|")
    for group, what, ours, peer_name, peer, target, ok in rows:
        unit = ("ratio" if "speed-up" in what or "per file byte" in what
                or what.endswith((", MB", ", KB"))
                else "time")
        ratio = ours / peer if peer else float("nan")
        print("| %s | %s | %s | %s | %s | %.2f | %s | %s |" % (
            group, what, show(ours, unit), peer_name, show(peer, unit), ratio, target or "",
            "" if ok is None else ("yes" if ok else "NO")))


if __name__ == "__main__":
    main()
