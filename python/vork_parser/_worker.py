"""A thread that runs jobs in turn for a loop that waits on a file: each
finished job waits in a queue, and a byte written to a pipe wakes the
loop's select() to take it.  While the loop serves a request, the jobs
wait at their checkpoints, so that the request has the interpreter."""
import contextlib
import ctypes
from typing import Any, Optional, Tuple
import ctypes.util
import os
import queue
import threading

_running = threading.Event()  # cleared while the loop serves a request
_running.set()
_here = threading.local()


def _find_trim():
    try:
        return ctypes.CDLL(ctypes.util.find_library("c") or "libc.so.6").malloc_trim
    except (OSError, AttributeError):
        return None  # not the GNU C library: nothing to do


_malloc_trim = _find_trim()


def give_back_memory():
    """Returns the C library's free memory to the system (after a large job,
    the interpreter's freed blocks would otherwise stay with the process)."""
    if _malloc_trim is not None:
        _malloc_trim(0)


def checkpoint():
    """On the worker's thread, waits while the loop serves a request."""
    if getattr(_here, "worker", False):
        _running.wait()


class Worker:
    def __init__(self):
        self.jobs: "queue.SimpleQueue[Any]" = queue.SimpleQueue()
        self.finished: "queue.SimpleQueue[Any]" = queue.SimpleQueue()
        self.wake, self._waker = os.pipe()
        os.set_blocking(self.wake, False)
        threading.Thread(target=self._run, name="vork-ls worker", daemon=True).start()

    def submit(self, key, func, *args):
        self.jobs.put((key, func, args))

    @staticmethod
    @contextlib.contextmanager
    def paused():
        """Jobs wait at their next checkpoint until the block ends."""
        _running.clear()
        try:
            yield
        finally:
            _running.set()

    def stop(self):
        """Ends the thread once the job it runs is done; it closes its pipe."""
        self.jobs.put(None)

    def _run(self):
        _here.worker = True
        while True:
            job = self.jobs.get()
            if job is None:
                os.close(self.wake)
                os.close(self._waker)
                return
            key, func, args = job
            outcome: Tuple[Any, Optional[Exception]]
            try:
                outcome = (func(*args), None)
            except Exception as e:  # the job's failure is the loop's to report
                outcome = (None, e)
            self.finished.put((key,) + outcome)
            os.write(self._waker, b"x")

    def done(self):
        """The jobs finished since the last call: (key, result, exception)."""
        try:
            while os.read(self.wake, 4096):
                pass
        except BlockingIOError:
            pass
        out = []
        while True:
            try:
                out.append(self.finished.get_nowait())
            except queue.Empty:
                return out


def unless_unwanted(wanted, func, *args):
    """func(*args), unless wanted() says by then that nobody waits for it (None)."""
    return func(*args) if wanted() else None
