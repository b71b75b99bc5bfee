"""The package's build backend: the project's own CMake build, packed into a
wheel by hand (no setuptools or wheel package needed).

Only the Python 3 module, its stubs and vork-check go into the wheel; the
version and the metadata come from pyproject.toml.
"""
import base64
import hashlib
import os
import re
import subprocess
import sys
import sysconfig
import tarfile
import tempfile
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
NAME = "vork_parser"


def _project():
    with open(os.path.join(ROOT, "pyproject.toml"), encoding="utf-8") as f:
        text = f.read()
    section = text.split("[project]", 1)[1].split("\n[", 1)[0]

    def value(key):
        m = re.search(r'^%s\s*=\s*"([^"]*)"' % key, section, re.M)
        return m.group(1) if m else None

    return {"version": value("version"), "summary": value("description"),
            "requires_python": value("requires-python")}


def _tag():
    version = "cp%d%d" % sys.version_info[:2]
    abi = version + ("d" if hasattr(sys, "gettotalrefcount") else "")
    platform = sysconfig.get_platform().replace("-", "_").replace(".", "_")
    return "%s-%s-%s" % (version, abi, platform)


def _metadata(project):
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    return ("Metadata-Version: 2.1\n"
            "Name: %s\nVersion: %s\nSummary: %s\nRequires-Python: %s\n"
            "License: MIT\nLicense-File: LICENSE\n"
            "Classifier: License :: OSI Approved :: MIT License\n"
            "Classifier: Programming Language :: Python :: 3\n"
            "Description-Content-Type: text/markdown\n\n%s"
            % (NAME, project["version"], project["summary"], project["requires_python"], readme))


def _build_module(build_dir):
    """Configures and builds the Python 3 module for this interpreter."""
    subprocess.check_call(
        ["cmake", "-S", ROOT, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release",
         "-DPython3_EXECUTABLE=" + sys.executable, "-DVORK_BUILD_32=OFF",
         "-DVORK_BUILD_TESTS=OFF"], stdout=sys.stderr)
    subprocess.check_call(
        ["cmake", "--build", build_dir, "--target", "vork_parser_py3", "-j", str(os.cpu_count() or 2)],
        stdout=sys.stderr)
    tree = os.path.join(build_dir, "python3")
    modules = [f for f in os.listdir(tree) if f.startswith(NAME + ".") and f.endswith(".so")]
    if len(modules) != 1:
        raise RuntimeError("expected one module in %s, found %r" % (tree, modules))
    return os.path.join(tree, modules[0])


def _record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return "%s,sha256=%s,%d" % (name, digest, len(data))


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    project = _project()
    tag = _tag()
    dist_info = "%s-%s.dist-info" % (NAME, project["version"])
    with tempfile.TemporaryDirectory() as build_dir:
        module = _build_module(build_dir)
        files = [(os.path.basename(module), open(module, "rb").read())]
    python = os.path.join(ROOT, "python")
    files.append(("vork_check.py", open(os.path.join(python, "vork_check.py"), "rb").read()))
    stubs = os.path.join(python, "vork_parser-stubs")
    for f in sorted(os.listdir(stubs)):
        files.append(("vork_parser-stubs/" + f, open(os.path.join(stubs, f), "rb").read()))
    files += [
        (dist_info + "/METADATA", _metadata(project).encode("utf-8")),
        (dist_info + "/WHEEL", ("Wheel-Version: 1.0\nGenerator: vork_build\n"
                                "Root-Is-Purelib: false\nTag: %s\n" % tag).encode()),
        (dist_info + "/entry_points.txt", b"[console_scripts]\nvork-check = vork_check:main\n"),
        (dist_info + "/licenses/LICENSE", open(os.path.join(ROOT, "LICENSE"), "rb").read()),
    ]
    record = [_record_line(name, data) for name, data in files]
    record.append(dist_info + "/RECORD,,")
    files.append((dist_info + "/RECORD", ("\n".join(record) + "\n").encode()))

    wheel_name = "%s-%s-%s.whl" % (NAME, project["version"], tag)
    with zipfile.ZipFile(os.path.join(wheel_directory, wheel_name), "w",
                         zipfile.ZIP_DEFLATED) as wheel:
        for name, data in files:
            info = zipfile.ZipInfo(name, date_time=(2026, 1, 1, 0, 0, 0))
            info.external_attr = 0o644 << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            wheel.writestr(info, data)
    return wheel_name


def build_sdist(sdist_directory, config_settings=None):
    """The committed sources: everything but build trees and caches."""
    version = _project()["version"]
    base = "%s-%s" % (NAME, version)
    name = base + ".tar.gz"
    skip = re.compile(r"(^|/)(\.git|build(-[^/]*)?|__pycache__|.*\.pyc)(/|$)")
    with tarfile.open(os.path.join(sdist_directory, name), "w:gz") as tar:
        for directory, dirs, files in os.walk(ROOT):
            rel = os.path.relpath(directory, ROOT)
            dirs[:] = sorted(d for d in dirs
                             if not skip.search(os.path.normpath(os.path.join(rel, d))))
            for f in sorted(files):
                path = os.path.normpath(os.path.join(rel, f))
                if not skip.search(path):
                    tar.add(os.path.join(ROOT, path), arcname=base + "/" + path)
    return name
