"""The 64-bit module in a real CPython 2.7 interpreter.

Run as: python2.7 -W error python2_test.py MODULE_DIR
"""
import imp
import os
import subprocess
import pprint
import shutil
import sys
import tempfile
import unittest
import warnings

MODULE_DIR = sys.argv.pop(1)
HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
DEMO = os.path.join(ROOT, "examples", "demo.vork")
OVERVIEW = os.path.join(HERE, "overview.vork")
BROKEN = os.path.join(HERE, "broken.vork")
MODULE = os.path.join(MODULE_DIR, "vork_parser64.so")

# The interpreter keeps one module per file, so the second name gets a copy.
COPY_DIR = tempfile.mkdtemp()
COPY = os.path.join(COPY_DIR, "vork_parser.so")
shutil.copy(MODULE, COPY)

warnings.simplefilter("error")  # an interface mismatch warning fails the import
vork_parser64 = imp.load_dynamic("vork_parser64", MODULE)
vork_parser = imp.load_dynamic("vork_parser", COPY)
shutil.rmtree(COPY_DIR)


class StandardError2(object):
    """Captures what the process writes to file descriptor 2."""

    def __enter__(self):
        sys.stderr.flush()
        self.file = tempfile.TemporaryFile()
        self.saved = os.dup(2)
        os.dup2(self.file.fileno(), 2)
        return self

    def __exit__(self, *exc):
        os.dup2(self.saved, 2)
        os.close(self.saved)
        self.file.seek(0)
        self.text = self.file.read()
        self.file.close()


def rss_kib():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") // 1024


class Module(unittest.TestCase):

    def test_imports_under_both_names(self):
        for m, name in ((vork_parser, "vork_parser"), (vork_parser64, "vork_parser64")):
            self.assertEqual(m.__name__, name)
            self.assertEqual(m.__doc__, None)
            self.assertEqual(sorted(k for k in dir(m) if not k.startswith("__")), ["load"])

    def test_overview_example(self):
        self.assertEqual(vork_parser.load(OVERVIEW), {
            "header": {"version": "2", "name": "Foo"},
            "game": {
                "general": [], "exe": "foo.exe", "volume": "",
                "installer": [["gamenote", "Insert disk 1"]],
                "run": [["if", [[7, "lang", "=", "de"]], [["set", "", "locale", "de", 6]], 6]],
            },
        })

    def test_demo_prints_as_the_stand_in_does(self):
        golden = open(os.path.join(ROOT, "tests", "golden", "demo.pprint")).read()
        self.assertEqual(pprint.pformat(vork_parser64.load(DEMO)) + "\n", golden)

    def test_calls_are_equal_and_independent(self):
        a = vork_parser.load(DEMO)
        b = vork_parser.load(DEMO)
        self.assertEqual(a, b)
        a["game"]["run"][0][1].append([1])
        a["header"]["name"] = "changed"
        self.assertNotEqual(a, b)
        self.assertEqual(b, vork_parser.load(DEMO))

    def test_nul_and_unicode_paths(self):
        expected = vork_parser.load(DEMO)
        # Cut at the NUL, the path would name another file, one that exists.
        for path in (DEMO + "\0.txt", unicode(DEMO) + u"\0.txt"):
            with StandardError2() as err:
                with self.assertRaises(TypeError) as caught:
                    vork_parser.load(path)
            self.assertIn("without null bytes", str(caught.exception))
            self.assertEqual(err.text, "")
        self.assertEqual(vork_parser.load(unicode(DEMO)), expected)
        self.assertRaises(UnicodeEncodeError, vork_parser.load, u"\xe9.vork")

    def test_a_single_tuple_is_not_a_string(self):
        with self.assertRaises(TypeError) as caught:
            vork_parser.load(("a",))
        self.assertEqual(str(caught.exception), "load() argument must be a string, not tuple")
        with self.assertRaises(TypeError) as caught:
            vork_parser.load("a", "b")
        self.assertEqual(str(caught.exception), "load() takes exactly one argument (2 given)")

    def test_small_thread_stacks_never_crash(self):
        # In a child process: a crash must show as a status.
        code = r"""
import os, sys, tempfile, threading
sys.path.insert(0, sys.argv[2])
import vork_parser64 as vork_parser
frame = 'header { } game "G" { installer { } run { %s } }'
def nested(depth, kind):
    if kind == "if":
        return "if a = b { " * depth + "x 1 " + "} " * depth
    return "if " + "(" * depth + "a = b" + ")" * depth + " { x 1 }"
failures = []
def run():
    d = tempfile.mkdtemp()
    path = os.path.join(d, "f.vork")
    for kind in ("if", "group"):
        for depth in range(1, 201 if kind == "if" else 200):
            with open(path, "w") as f:
                f.write(frame % nested(depth, kind))
            try:
                vork_parser.load(path)["game"]["run"][0]
            except ValueError as e:
                assert str(e).endswith("nesting too deep for this thread's stack"), e
                failures.append(depth)
    os.remove(path)
    os.rmdir(d)
if int(sys.argv[1]):
    threading.stack_size(int(sys.argv[1]))
t = threading.Thread(target=run)
t.start()
t.join()
sys.stdout.write("%d\n" % len(failures))
"""
        for size in (32768, 65536, 0):
            child = subprocess.Popen([sys.executable, "-c", code, str(size), MODULE_DIR],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            out, err = child.communicate()
            self.assertEqual(child.returncode, 0, (size, err))
            if size != 32768:
                self.assertEqual(out, "0\n")

    def check_failure(self, path, text):
        with StandardError2() as err:
            try:
                vork_parser.load(path)
            except ValueError as e:
                self.assertEqual(str(e), text)
            else:
                self.fail("no ValueError")
        self.assertEqual(err.text, "Parse exception: " + text + "\n")

    def test_parse_failures(self):
        self.check_failure(BROKEN, BROKEN + ":3:26: unexpected token: }")
        self.check_failure("no/such/file.vork",
                           "no/such/file.vork:1:1: expecting \"header\", found ''")
        self.check_failure("", "line 1:1: expecting \"header\", found ''")
        os.chdir(ROOT)
        self.check_failure("tests/modules/broken.vork",
                           "tests/modules/broken.vork:3:26: unexpected token: }")

    def test_wrong_arguments(self):
        for args, message in (((7,), "expected string or Unicode object, int found"),
                              ((), "load() takes exactly one argument (0 given)"),
                              ((DEMO, DEMO), "load() takes exactly one argument (2 given)")):
            with StandardError2() as err:
                with self.assertRaises(TypeError) as caught:
                    vork_parser.load(*args)
            self.assertEqual(str(caught.exception), message)
            self.assertEqual(err.text, "")

    def test_letters_fold_as_ascii_in_any_locale(self):
        import locale
        path = os.path.join(HERE, "locale.vork")
        for name in ("tr_TR.ISO-8859-9", "de_DE.ISO-8859-1"):
            locale.setlocale(locale.LC_ALL, name)
            try:
                value = vork_parser.load(path)
                self.assertEqual(value["game"]["installer"][0][1], [[7, "Lang", "=", "de"]])
                with StandardError2():
                    try:
                        vork_parser.load(BROKEN.replace("broken", "high-byte"))
                    except ValueError as e:
                        self.assertTrue(str(e).endswith("unexpected char: 0xC0"), str(e))
            finally:
                locale.setlocale(locale.LC_ALL, "C")

    def test_repeated_loads_do_not_grow(self):
        def burst(n):
            with StandardError2():
                for _ in range(n):
                    vork_parser.load(DEMO)
                    try:
                        vork_parser.load(BROKEN)
                    except ValueError:
                        pass
        burst(500)
        before = rss_kib()
        burst(5000)
        self.assertLess(rss_kib() - before, 1024)


if __name__ == "__main__":
    unittest.main()
