"""The package's build backend: the project's own CMake build, packed into a
wheel by hand (no setuptools or wheel package needed).

Only the Python 3 module, its stubs and vork-check go into the wheel.  The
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


# The keys of [project] this backend writes out; any other is refused rather
# than dropped.
KNOWN_KEYS = {"name", "version", "description", "readme", "license", "license-files",
              "requires-python", "classifiers", "scripts", "dependencies", "keywords",
              "urls", "authors", "maintainers"}


def metadata_text(project=None):
    """METADATA (and PKG-INFO): every field from pyproject.toml."""
    project = project or _project()
    unknown = sorted(set(project) - KNOWN_KEYS)
    if unknown:
        raise project_table.ProjectError(
            "pyproject.toml: the build backend does not write [project] %s"
            % ", ".join(unknown))
    license = project.get("license")
    files = _license_files(project)
    lines = ["Metadata-Version: %s" % ("2.4" if files or isinstance(license, str) else "2.1"),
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
    lines += ["Project-URL: %s, %s" % item for item in project.get("urls", {}).items()]
    body, kind = _readme(project)
    if kind:
        lines.append("Description-Content-Type: %s" % kind)
    return "\n".join(lines) + "\n" + ("\n" + body if body else "")


def _entry_points(project):
    scripts = project.get("scripts", {})
    if not scripts:
        return None
    return "[console_scripts]\n" + "".join("%s = %s\n" % s for s in scripts.items())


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


def _antlr_runtime():
    return any(os.path.exists(os.path.join(d, "libantlr-pic.a"))
               for d in ("/usr/lib", "/usr/local/lib", "/usr/lib/x86_64-linux-gnu"))


NEEDS = [
    ("cmake", _program("cmake"), "cmake"),
    ("a C++ compiler (c++, g++ or clang++)", _compiler, "g++"),
    ("the ANTLR 2 generator (runantlr)", _program("runantlr"), "antlr"),
    ("Java, which runs the ANTLR 2 generator", _program("java"), "default-jre-headless"),
    ("the ANTLR 2 runtime (libantlr-pic.a)", _antlr_runtime, "libantlr-dev"),
    ("this Python's headers (Python.h in %s)" % sysconfig.get_paths()["include"],
     _python_headers, "python3-dev"),
]


def _check_tools():
    for what, present, package in NEEDS:
        if not present():
            # One line, and no traceback: the hook ends here.
            raise SystemExit("vork_parser: building needs %s, which is missing: install it "
                             "(on Debian: apt-get install %s)" % (what, package))


def _build_module(build_dir):
    """Configures and builds the Python 3 module for this interpreter into
    build_dir; the folder of the module, its stubs and vork_check.py."""
    _check_tools()
    subprocess.check_call(
        ["cmake", "-S", ROOT, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release",
         "-DPython3_EXECUTABLE=" + sys.executable, "-DVORK_BUILD_32=OFF",
         "-DVORK_BUILD_TESTS=OFF"], stdout=sys.stderr)
    subprocess.check_call(
        ["cmake", "--build", build_dir, "--target", "vork_parser_py3", "-j",
         str(os.cpu_count() or 2)], stdout=sys.stderr)
    tree = os.path.join(build_dir, "python3")
    modules = [f for f in os.listdir(tree) if f.startswith(NAME + ".") and f.endswith(".so")]
    if len(modules) != 1:
        raise RuntimeError("expected one module in %s, found %r" % (tree, modules))
    return tree, modules[0]


def _tag():
    version = "cp%d%d" % sys.version_info[:2]
    abi = version + ("d" if hasattr(sys, "gettotalrefcount") else "")
    platform = sysconfig.get_platform().replace("-", "_").replace(".", "_")
    return "%s-%s-%s" % (version, abi, platform)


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
    with tempfile.TemporaryDirectory() as build_dir:
        tree, module = _build_module(build_dir)
        files = [(module, _read(os.path.join(tree, module)))]
    python = os.path.join(ROOT, "python")
    files.append(("vork_check.py", _read(os.path.join(python, "vork_check.py"))))
    stubs = os.path.join(python, "vork_parser-stubs")
    for f in sorted(os.listdir(stubs)):
        files.append(("vork_parser-stubs/" + f, _read(os.path.join(stubs, f))))
    return _write_wheel(wheel_directory, files)


def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
    """An editable install: the module is built in a build tree of the
    checkout (build-editable/TAG), which a .pth file puts on the path; the
    install again rebuilds it there."""
    build_dir = os.path.join(ROOT, "build-editable", _tag())
    tree, _ = _build_module(build_dir)
    return _write_wheel(wheel_directory, [(NAME + "_editable.pth", (tree + "\n").encode())])


# ---------------------------------------------------------------------------
# The sdist

def _source_files():
    """The committed sources; from an unpacked sdist (no git), what it holds."""
    if os.path.isdir(os.path.join(ROOT, ".git")) and shutil.which("git"):
        out = subprocess.run(["git", "-C", ROOT, "ls-files", "-z", "--cached"],
                             check=True, capture_output=True).stdout
        return sorted(p for p in out.decode("utf-8", "surrogateescape").split("\0")
                      if p and os.path.isfile(os.path.join(ROOT, p)))
    skip = re.compile(r"(^|/)(\.[^/]*|build(-[^/]*)?|__pycache__|.*\.pyc)(/|$)")
    found = []
    for directory, dirs, files in os.walk(ROOT):
        rel = os.path.relpath(directory, ROOT)
        # Virtual environments and build trees are never sources.
        dirs[:] = [d for d in dirs
                   if not skip.search(os.path.normpath(os.path.join(rel, d)))
                   and not os.path.exists(os.path.join(directory, d, "pyvenv.cfg"))]
        found += [os.path.normpath(os.path.join(rel, f)) for f in files
                  if f != "PKG-INFO" and not skip.search(os.path.normpath(os.path.join(rel, f)))]
    return sorted(found)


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
        for path in _source_files():
            full = os.path.join(ROOT, path)
            add(tar, path, _read(full), 0o755 if os.access(full, os.X_OK) else 0o644)
    return name
