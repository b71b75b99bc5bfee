"""The package's build backend: the project's own CMake build, packed into a
wheel by hand (no setuptools or wheel package needed).

The wheel holds one package, vork_parser: the Python 3 extension inside it
(_vork_parser), its Python modules, inline stubs and py.typed.  The
metadata comes from pyproject.toml alone and is written without building,
so pip refuses an interpreter outside requires-python before compiling.
"""
import base64
import hashlib
import io
import os
import re
import shutil
import subprocess
import sys
import sysconfig
import tarfile
import tempfile
import zipfile

try:
    import fcntl
except ImportError:  # not POSIX: no lock, each build still has its own folder
    fcntl = None

import project_table

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
NAME = "vork_parser"
# Every file of a wheel or an sdist carries this time, so builds repeat.
FIXED_TIME = (2026, 1, 1, 0, 0, 0)


# ---------------------------------------------------------------------------
# Metadata

def _project():
    return project_table.read(os.path.join(ROOT, "pyproject.toml"))["project"]


def _readme(project):
    readme = project.get("readme")
    if readme is None:
        return None, None
    path = readme if isinstance(readme, str) else readme["file"]
    kind = (readme.get("content-type") if isinstance(readme, dict) else None) or (
        "text/markdown" if path.endswith(".md") else
        "text/x-rst" if path.endswith(".rst") else "text/plain")
    with open(os.path.join(ROOT, path), encoding="utf-8") as f:
        return f.read(), kind


def _license_files(project):
    license = project.get("license")
    if isinstance(license, dict) and "file" in license:
        return [license["file"]]
    return list(project.get("license-files", []))


def _people(field, entries):
    names = [e["name"] for e in entries if "name" in e and "email" not in e]
    emails = ["%s <%s>" % (e["name"], e["email"]) if "name" in e else e["email"]
              for e in entries if "email" in e]
    lines = []
    if names:
        lines.append("%s: %s" % (field, ", ".join(names)))
    if emails:
        lines.append("%s-email: %s" % (field, ", ".join(emails)))
    return lines


# The keys of [project] that the packaging metadata standard defines; this
# backend writes each one.  Another key is refused rather than dropped.
KNOWN_KEYS = {"name", "version", "description", "readme", "license", "license-files",
              "requires-python", "classifiers", "scripts", "gui-scripts", "entry-points",
              "dependencies", "optional-dependencies", "keywords", "urls", "authors",
              "maintainers", "dynamic"}


def metadata_text(project=None):
    """METADATA (and PKG-INFO): every field from pyproject.toml."""
    project = project or _project()
    unknown = sorted(set(project) - KNOWN_KEYS)
    if unknown:
        raise project_table.ProjectError(
            "pyproject.toml: the build backend does not write [project] %s"
            % ", ".join(unknown))
    if project.get("dynamic"):
        raise project_table.ProjectError(
            "pyproject.toml: this build backend fills no dynamic field (%s): write them in "
            "[project]" % ", ".join(project["dynamic"]))
    license = project.get("license")
    files = _license_files(project)
    # 2.1 with License-File lines, as setuptools writes it, is what every
    # reader today takes (Debian's twine among them); License-Expression
    # needs 2.4.
    lines = ["Metadata-Version: %s" % ("2.4" if isinstance(license, str) else "2.1"),
             "Name: %s" % project["name"], "Version: %s" % project["version"]]
    if "description" in project:
        lines.append("Summary: %s" % project["description"])
    if project.get("keywords"):
        lines.append("Keywords: %s" % ",".join(project["keywords"]))
    for field in ("authors", "maintainers"):
        lines += _people(field[:-1].capitalize(), project.get(field, []))
    if isinstance(license, str):
        lines.append("License-Expression: %s" % license)
    elif isinstance(license, dict) and "text" in license:
        lines.append("License: %s" % license["text"])
    lines += ["License-File: %s" % f for f in files]
    lines += ["Classifier: %s" % c for c in project.get("classifiers", [])]
    if "requires-python" in project:
        lines.append("Requires-Python: %s" % project["requires-python"])
    lines += ["Requires-Dist: %s" % d for d in project.get("dependencies", [])]
    for extra, requirements in project.get("optional-dependencies", {}).items():
        lines.append("Provides-Extra: %s" % extra)
        for r in requirements:
            requirement, _, marker = r.partition(";")
            marker = "(%s) and " % marker.strip() if marker.strip() else ""
            lines.append('Requires-Dist: %s; %sextra == "%s"' % (requirement.strip(), marker,
                                                                 extra))
    lines += ["Project-URL: %s, %s" % item for item in project.get("urls", {}).items()]
    body, kind = _readme(project)
    if kind:
        lines.append("Description-Content-Type: %s" % kind)
    return "\n".join(lines) + "\n" + ("\n" + body if body else "")


def _entry_points(project):
    groups = [("console_scripts", project.get("scripts", {})),
              ("gui_scripts", project.get("gui-scripts", {}))]
    groups += sorted(project.get("entry-points", {}).items())
    text = "".join("[%s]\n" % group + "".join("%s = %s\n" % e for e in entries.items()) + "\n"
                   for group, entries in groups if entries)
    return text[:-1] or None


def _dist_info_files(project):
    """The dist-info's files but WHEEL and RECORD, as (name, bytes)."""
    files = [("METADATA", metadata_text(project).encode("utf-8"))]
    entry_points = _entry_points(project)
    if entry_points:
        files.append(("entry_points.txt", entry_points.encode("utf-8")))
    for f in _license_files(project):
        with open(os.path.join(ROOT, f), "rb") as data:
            files.append(("licenses/" + f, data.read()))
    return files


def _dist_info_name(project):
    return "%s-%s.dist-info" % (re.sub(r"[-_.]+", "_", project["name"]), project["version"])


def _write_metadata_directory(metadata_directory):
    project = _project()
    dist_info = _dist_info_name(project)
    for name, data in _dist_info_files(project):
        path = os.path.join(metadata_directory, dist_info, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    return dist_info


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    return _write_metadata_directory(metadata_directory)


def prepare_metadata_for_build_editable(metadata_directory, config_settings=None):
    return _write_metadata_directory(metadata_directory)


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_editable(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


# ---------------------------------------------------------------------------
# Building the module

# What the build needs from the system: a test, and how to install it.
def _program(name):
    return lambda: shutil.which(name) is not None


def _compiler():
    wanted = os.environ.get("CXX")
    return shutil.which(wanted.split()[0]) is not None if wanted else any(
        shutil.which(c) for c in ("c++", "g++", "clang++"))


def _python_headers():
    return os.path.exists(os.path.join(sysconfig.get_paths()["include"], "Python.h"))


def _headers_advice():
    """How to get this interpreter's headers: Debian's package only serves
    Debian's own interpreter."""
    if sys.base_prefix in ("/usr", "/usr/local") and sys.executable.startswith("/usr/bin/"):
        return "on Debian: apt-get install python%d.%d-dev" % sys.version_info[:2]
    return ("they come with the interpreter itself; reinstall %s with its headers"
            % sys.base_prefix)


def _antlr_runtime():
    return any(os.path.exists(os.path.join(d, "libantlr-pic.a"))
               for d in ("/usr/lib", "/usr/local/lib", "/usr/lib/x86_64-linux-gnu"))


NEEDS = [
    ("cmake", _program("cmake"), "cmake"),
    ("make, which cmake's build runs", _program("make"), "make"),
    ("a C++ compiler (c++, g++ or clang++)", _compiler, "g++"),
    ("the ANTLR 2 generator (runantlr)", _program("runantlr"), "antlr"),
    ("Java, which runs the ANTLR 2 generator", _program("java"), "default-jre-headless"),
    ("the ANTLR 2 runtime (libantlr-pic.a)", _antlr_runtime, "libantlr-dev"),
    ("RE2 (re2/re2.h)", lambda: any(os.path.exists(os.path.join(d, "re2", "re2.h"))
                                    for d in ("/usr/include", "/usr/local/include")), "libre2-dev"),
    ("this Python's headers (Python.h in %s)" % sysconfig.get_paths()["include"],
     _python_headers, None),
]


def _check_tools():
    for what, present, package in NEEDS:
        if not present():
            # One line, and no traceback: the hook ends here.
            how = "on Debian: apt-get install %s" % package if package else _headers_advice()
            raise SystemExit("vork_parser: building needs %s, which is missing: install it "
                             "(%s)" % (what, how))


def _jobs():
    """The CPUs this process may run on."""
    try:
        return len(os.sched_getaffinity(0)) or 1
    except (AttributeError, OSError):
        return os.cpu_count() or 1


class BuildFailed(Exception):
    pass


def _run(command):
    """Runs a build step, its output on standard error."""
    if subprocess.call(command, stdout=sys.stderr) != 0:
        raise BuildFailed(os.path.basename(command[0]) + " " + command[1])


def _build_module(build_dir):
    """Configures and builds the Python 3 module for this interpreter into
    build_dir; the path of the extension inside the package's folder.  A
    failed step ends the hook with one line; the folder stays, with the
    logs that the build's own messages name."""
    _check_tools()
    try:
        _run(["cmake", "-S", ROOT, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release",
              "-DPython3_EXECUTABLE=" + sys.executable, "-DVORK_BUILD_32=OFF",
              "-DVORK_BUILD_TESTS=OFF"])
        _run(["cmake", "--build", build_dir, "--target", "vork_parser_py3", "-j", str(_jobs())])
    except BuildFailed as e:
        raise SystemExit("vork_parser: the build failed (%s, output above); the build folder "
                         "%s is kept, with its logs" % (e, build_dir))
    package = os.path.join(build_dir, "python3", NAME)
    modules = [f for f in os.listdir(package)
               if f.startswith("_" + NAME + ".") and f.endswith(".so")]
    if len(modules) != 1:
        raise RuntimeError("expected one extension in %s, found %r" % (package, modules))
    return os.path.join(package, modules[0])


def _tag():
    """The interpreter's own tag: its ABI from the extensions it loads
    (cpython-311, -311d for a debug build, -37m, -313t)."""
    version = "cp%d%d" % sys.version_info[:2]
    soabi = sysconfig.get_config_var("SOABI") or ""
    parts = soabi.split("-")
    abi = "cp" + parts[1] if len(parts) > 1 and parts[0] == "cpython" else version + (
        getattr(sys, "abiflags", "") or ("d" if hasattr(sys, "gettotalrefcount") else ""))
    platform = sysconfig.get_platform().replace("-", "_").replace(".", "_")
    return "%s-%s-%s" % (version, abi, platform)


def _package_sources():
    """The package's own files in the source tree, as (name in the wheel, path)."""
    folder = os.path.join(ROOT, "python", NAME)
    files = [(NAME + "/" + f, os.path.join(folder, f)) for f in sorted(os.listdir(folder))
             if f.endswith((".py", ".pyi")) or f == "py.typed"]
    # The guide, for the language server's explanations of the rules.
    return files + [(NAME + "/language.md", os.path.join(ROOT, "docs", "language.md"))]


# ---------------------------------------------------------------------------
# Wheels

def _record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return "%s,sha256=%s,%d" % (name, digest, len(data))


def _read(path):
    with open(path, "rb") as f:
        return f.read()


def _write_wheel(wheel_directory, files):
    project = _project()
    tag = _tag()
    dist_info = _dist_info_name(project)
    files = list(files) + [(dist_info + "/" + n, d) for n, d in _dist_info_files(project)]
    files.append((dist_info + "/WHEEL", ("Wheel-Version: 1.0\nGenerator: vork_build\n"
                                         "Root-Is-Purelib: false\nTag: %s\n" % tag).encode()))
    record = [_record_line(name, data) for name, data in files]
    record.append(dist_info + "/RECORD,,")
    files.append((dist_info + "/RECORD", ("\n".join(record) + "\n").encode()))
    wheel_name = "%s-%s-%s.whl" % (re.sub(r"[-_.]+", "_", project["name"]),
                                   project["version"], tag)
    with zipfile.ZipFile(os.path.join(wheel_directory, wheel_name), "w",
                         zipfile.ZIP_DEFLATED) as wheel:
        for name, data in files:
            info = zipfile.ZipInfo(name, date_time=FIXED_TIME)
            info.external_attr = 0o644 << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            wheel.writestr(info, data)
    return wheel_name


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    build_dir = tempfile.mkdtemp(prefix="vork_parser-build-")
    extension = _build_module(build_dir)  # kept when it fails
    files = [(NAME + "/" + os.path.basename(extension), _read(extension))]
    shutil.rmtree(build_dir)
    files += [(name, _read(path)) for name, path in _package_sources()]
    return _write_wheel(wheel_directory, files)


EDITABLE_FINDER = """\
# Installed by an editable install of vork_parser: the package comes from the
# source folder, its extension from the build folder.
import importlib.util
import sys

SOURCE = %(source)r
BUILT = %(built)r


class VorkParserEditableFinder:
    @staticmethod
    def find_spec(name, path=None, target=None):
        if name != "vork_parser":
            return None
        return importlib.util.spec_from_file_location(
            name, SOURCE + "/__init__.py", submodule_search_locations=[SOURCE, BUILT])


if not any(getattr(f, "__name__", "") == "VorkParserEditableFinder" for f in sys.meta_path):
    sys.meta_path.insert(0, VorkParserEditableFinder)
"""


def _editable_build_dir():
    """A build folder of the checkout for this environment alone: two
    environments of one Python version never share one."""
    prefix = os.path.realpath(sys.prefix).encode("utf-8", "surrogateescape")
    return os.path.join(ROOT, "build-editable",
                        "%s-%s" % (_tag(), hashlib.sha256(prefix).hexdigest()[:10]))


def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
    """An editable install: the Python sources are used where they stand (a
    finder, named in a .pth file, serves them), and only the extension is
    built, in a build folder of the checkout kept for this environment; the
    install again rebuilds it there."""
    build_dir = _editable_build_dir()
    os.makedirs(build_dir, exist_ok=True)
    with open(build_dir + ".lock", "w") as lock:
        if fcntl:
            fcntl.flock(lock, fcntl.LOCK_EX)  # the same environment, installed twice at once
        extension = _build_module(build_dir)
    source = os.path.join(ROOT, "python", NAME)
    finder = EDITABLE_FINDER % {"source": source, "built": os.path.dirname(extension)}
    pth = "import __editable___vork_parser_finder\n%s\n" % os.path.dirname(source)
    return _write_wheel(wheel_directory, [
        ("__editable___vork_parser_finder.py", finder.encode("utf-8")),
        ("__editable__.vork_parser.pth", pth.encode("utf-8"))])


# ---------------------------------------------------------------------------
# The sdist

# An sdist lists its sources here, so that an sdist made from an unpacked one
# holds the same files as one made from a clone.
SOURCES = "SOURCES.txt"


def _git_files():
    """The committed files of the checkout at ROOT (a clone, a worktree or a
    submodule), or None when ROOT is no checkout of its own."""
    if not shutil.which("git"):
        return None
    top = subprocess.run(["git", "-C", ROOT, "rev-parse", "--show-toplevel"],
                         capture_output=True, text=True)
    if top.returncode != 0 or os.path.realpath(top.stdout.strip()) != os.path.realpath(ROOT):
        return None
    out = subprocess.run(["git", "-C", ROOT, "ls-files", "-z", "--cached"],
                         check=True, capture_output=True).stdout
    return [p for p in out.decode("utf-8", "surrogateescape").split("\0") if p]


def _source_files():
    """The committed sources; from an unpacked sdist, the ones it lists."""
    files = _git_files()
    if files is None:
        listed = os.path.join(ROOT, SOURCES)
        if not os.path.exists(listed):
            raise SystemExit("vork_parser: cannot tell the sources: %s is neither a git "
                             "checkout nor an unpacked sdist (no %s)" % (ROOT, SOURCES))
        with open(listed, encoding="utf-8", errors="surrogateescape") as f:
            files = f.read().splitlines()
    return sorted(p for p in files if p not in ("PKG-INFO", SOURCES)
                  and os.path.isfile(os.path.join(ROOT, p)))


def build_sdist(sdist_directory, config_settings=None):
    project = _project()
    base = "%s-%s" % (re.sub(r"[-_.]+", "_", project["name"]), project["version"])
    name = base + ".tar.gz"

    def add(tar, arcname, data, mode=0o644):
        info = tarfile.TarInfo(base + "/" + arcname)
        info.size, info.mode, info.mtime = len(data), mode, 1767225600
        tar.addfile(info, io.BytesIO(data))

    with tarfile.open(os.path.join(sdist_directory, name), "w:gz",
                      format=tarfile.PAX_FORMAT) as tar:
        add(tar, "PKG-INFO", metadata_text(project).encode("utf-8"))
        sources = _source_files()
        add(tar, SOURCES, "".join(p + "\n" for p in sources).encode("utf-8", "surrogateescape"))
        for path in sources:
            full = os.path.join(ROOT, path)
            add(tar, path, _read(full), 0o755 if os.access(full, os.X_OK) else 0o644)
    return name
