"""The files of the workspace folders that the server reports on when the
client pulls the workspace's diagnostics: those a vork-check walk of the
folders would check (the settings' excludes and the .gitignore files
honoured), but for the documents open in the editor, whose reports come
from their text.  Each file's report is known unchanged from its stamp."""
import os
import pathlib
from typing import Any, Dict, List, Tuple
from urllib.parse import unquote, urlparse

from vork_parser import _cli, _files, _settings, _worker


def path_of(uri):
    """The local path a file: URI names, else None."""
    if not isinstance(uri, str):
        return None
    parsed = urlparse(uri)
    if parsed.scheme != "file" or not parsed.path:
        return None
    return os.path.normpath(unquote(parsed.path))


def uri_of(path):
    return pathlib.Path(path).as_uri()


def folders_of(params):
    """The folders an initialize request names: its workspace folders, else
    its root."""
    named = params.get("workspaceFolders")
    if isinstance(named, list):
        uris = [f.get("uri") for f in named if isinstance(f, dict)]
    else:
        uris = [params.get("rootUri")]
        if not uris[0] and isinstance(params.get("rootPath"), str):
            uris = [uri_of(os.path.abspath(params["rootPath"]))]
    return [p for p in map(path_of, uris) if p]


def stamp_of(path, epoch):
    """A result id that changes when the file or the settings do."""
    st = os.stat(path)
    return "w%d.%d.%d.%d" % (epoch, st.st_mtime_ns, st.st_size, st.st_ino)


class Excluder(_settings.Excluder):
    """A walk's exclusions, where settings that cannot be used exclude
    nothing: the files they govern are reported with their fault, and the
    rest of the workspace is pulled."""

    def settings_patterns(self, folder):
        try:
            return super().settings_patterns(folder)
        except _settings.UsageError:
            return [], True


class Pull:
    """One workspace/diagnostic request's walk, done a run of files at a
    time on the linting thread.  report(uri, data, found, schemas)
    gives a file's diagnostics; previous maps URIs to the result ids the
    client holds; open_paths are the documents open in the editor."""

    def __init__(self, folders, open_paths, previous, epoch, report, confined=None):
        self.folders, self.open_paths = folders, open_paths
        self.previous, self.epoch, self.report = previous, epoch, report
        self.found: Dict[str, Any] = {}  # this walk's own settings, read on its thread
        self.schemas = _settings.Schemas(self.found, confined=confined)
        self.files = None
        self.seen = set()
        self.left: Tuple[str, ...] = ()  # folders removed from the workspace during the walk
        self.token: Any = None  # the client's partialResultToken
        self.reports: List[Any] = []  # what is not sent yet

    def leave(self, folders):
        """Stop walking folders (removed from the workspace meanwhile): what
        is left of them is not reported, and what the client holds of them
        is emptied.  Called from another thread than step's."""
        self.left = tuple(self.left) + tuple(os.path.join(f, "") for f in folders)

    def step(self, size=64):
        """(reports, done): the next run's reports, as the protocol has them."""
        if self.files is None:
            excluded = Excluder(self.found)
            folders = [f for f in self.folders if os.path.isdir(f)]
            self.files = iter([p for p in _cli.expand(folders, excluded)
                               if not isinstance(p, OSError)])
        reports = []
        for path in self.files:
            path = os.path.abspath(path)
            if path in self.open_paths or path in self.seen or path.startswith(self.left):
                continue
            self.seen.add(path)
            report = self.file_report(path)
            if report is not None:
                reports.append(report)
            if len(reports) == size:
                return reports, False
            _worker.checkpoint()
        # What the client still holds of files gone, excluded or no longer
        # walked is emptied, and so is what this walk said of a folder
        # removed since.
        emptied = [uri for uri, path in ((u, path_of(u)) for u in self.previous)
                   if path and path not in self.seen and path not in self.open_paths]
        emptied += [uri_of(path) for path in sorted(self.seen) if path.startswith(self.left)]
        for uri in emptied:
            reports.append({"kind": "full", "uri": uri, "version": None, "items": []})
        return reports, True

    def file_report(self, path):
        uri = uri_of(path)
        try:
            stamp = stamp_of(path, self.epoch)
            if self.previous.get(uri) == stamp:
                return {"kind": "unchanged", "uri": uri, "version": None, "resultId": stamp}
            data = _files.read_regular(path, what="description")
        except FileNotFoundError:
            # Gone since the walk: what the client holds of it is emptied.
            return ({"kind": "full", "uri": uri, "version": None, "items": []}
                    if uri in self.previous else None)
        except OSError as e:
            # Unreadable, or no longer a regular file: said, on its first line.
            return {"kind": "full", "uri": uri, "version": None, "items": [{
                "range": {"start": {"line": 0, "character": 0},
                          "end": {"line": 0, "character": 0}},
                "severity": 1, "source": "vork-check",
                "message": "cannot be read: %s" % (e.strerror or e)}]}
        return {"kind": "full", "uri": uri, "version": None, "resultId": stamp,
                "items": self.report(uri, data, self.found, self.schemas)}
