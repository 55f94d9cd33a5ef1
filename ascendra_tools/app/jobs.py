"""The pages' computations, one at a time in one worker thread: the host's
modules that the parts play are one process's, and the engine holds the
interpreter while it walks, so two at once would only take turns. Each
page has at most one computation: its newer request (by the number the
page gives each, whatever order they arrive in) cancels its older one,
queued or running. A running one stops at its next progress report (the
job is the commands' progress line), the engine's among them: at once in
the module's sessions and the length and season walks, within a fraction of
a second in an engine walk. It unwinds through the same clean-ups as Ctrl-C,
so nothing it had changed stays changed."""

from __future__ import annotations

import collections
import concurrent.futures
import queue
import secrets
import threading
from collections.abc import Callable

# Pages whose latest computation is kept (for its pictures, its progress); an older page's is cancelled.
PAGES = 32


class Cancelled(BaseException):
    """A computation stopped because its page asked for a newer one, or the
    server is stopping. Like Ctrl-C no error of the computation's, so no
    `except Exception` on its way out takes it for one."""


class Job:
    """One computation for one page, and its progress line (the commands'
    `args.progress_line`): `show` keeps the progress for the page to read,
    and stops the computation once the job is cancelled."""

    enabled = True  # the commands then report each simulated or played session: a point where it can stop

    def __init__(self, page: str, kind: str, work: Callable[[Job], object], number: int = 0) -> None:
        self.page, self.kind, self.work, self.number = page, kind, work, number
        self.id = secrets.token_hex(8)
        self.text = ""
        self.future: concurrent.futures.Future = concurrent.futures.Future()
        self._cancelled = threading.Event()

    def cancel(self) -> None:
        self._cancelled.set()

    @property
    def cancelled(self) -> bool:
        return self._cancelled.is_set()

    def check(self) -> None:
        if self._cancelled.is_set():
            raise Cancelled

    def show(self, text: str, *, force: bool = False) -> None:
        self.check()
        self.text = text

    def finish(self) -> None:
        """Called in clean-ups: never stops anything."""


class Worker:
    """The one thread that runs every page's computations, in the order asked."""

    def __init__(self) -> None:
        self._queue: queue.SimpleQueue[Job | None] = queue.SimpleQueue()
        self._lock = threading.Lock()
        self._latest: collections.OrderedDict[str, Job] = collections.OrderedDict()  # page -> its latest job
        self._closed = False
        # Not a daemon: the interpreter ends only once the computation has unwound (through its own clean-ups),
        # never while the engine or a picture library is inside one. Started with the first computation, inside
        # the server's run, whose end closes it.
        self._thread = threading.Thread(target=self._serve, name="ascendra-app-worker")

    def submit(self, job: Job) -> concurrent.futures.Future:
        """Queues `job`, cancelling its page's older one; a job older than
        its page's latest is cancelled at once."""
        with self._lock:
            older = self._latest.get(job.page)
            if self._closed or older is not None and older.number > job.number:
                job.future.set_exception(Cancelled())
                return job.future
            if older is not None:
                older.cancel()
                del self._latest[job.page]
            self._latest[job.page] = job
            while len(self._latest) > PAGES:
                self._latest.popitem(last=False)[1].cancel()
            if not self._thread.is_alive():
                self._thread.start()
            self._queue.put(job)
        return job.future

    def latest(self, page: str) -> Job | None:
        with self._lock:
            return self._latest.get(page)

    def cancel(self, page: str) -> None:
        job = self.latest(page)
        if job is not None:
            job.cancel()

    def _serve(self) -> None:
        while (job := self._queue.get()) is not None:
            if job.cancelled:
                job.future.set_exception(Cancelled())
                continue
            try:
                result = job.work(job)
            except BaseException as error:  # Cancelled among them; each is its request's to answer
                job.future.set_exception(error)
            else:
                job.future.set_result(result)

    def close(self, timeout: float | None) -> None:
        """Cancels every computation and waits up to `timeout` seconds for
        the one running to have unwound (the interpreter waits for it at
        its end in any case)."""
        with self._lock:
            self._closed = True
            for job in self._latest.values():
                job.cancel()
        self._queue.put(None)
        if self._thread.is_alive():
            self._thread.join(timeout)
