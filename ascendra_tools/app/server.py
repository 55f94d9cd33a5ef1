"""The page's server: a Starlette application behind the guard, served by
uvicorn on 127.0.0.1 alone. The page (its form made from the fields) and
its own script and style; the figures for a page's settings; their
pictures; the module's estimates and the checks on request, with their
progress; and the report page to save. Every computation goes to the one
worker, a page's newer request cancelling its older one."""

from __future__ import annotations

import asyncio
import collections
import contextlib
import json
import pathlib
import secrets
import signal
import socket
import sys
import threading
import time
import webbrowser

import uvicorn
from starlette.applications import Starlette
from starlette.requests import Request
from starlette.responses import JSONResponse, Response
from starlette.routing import Route

from ascendra_tools.cli.errors import CommandFailed, UsageError
from ascendra_tools.cli.page import STYLE
from ascendra_tools.host.session import HostMissing

from . import answers, form
from .guard import Guard
from .jobs import PAGES, Cancelled, Job, Worker

HOST = "127.0.0.1"  # this server listens nowhere else
STATIC = pathlib.Path(__file__).resolve().parent / "static"
FILES = {"app.js": "text/javascript", "app.css": "text/css"}
SHUTDOWN_WAIT = 0.5  # seconds that requests waiting for a cancelled computation have to be answered
PAGE_ID = 64  # the longest page id a page may give


class Bad(Exception):
    """A request that is not one the page makes: args = (message,)."""


class App:
    """The server's state: the worker, the parts kept, each page's latest answer."""

    def __init__(self) -> None:
        self.worker = Worker()
        self.kept = answers.Kept()
        # page -> (its job's id, its answer), for the answer's pictures; as many pages as the worker keeps
        self.answers: collections.OrderedDict[str, tuple[str, answers.Answer]] = collections.OrderedDict()
        self.files = {name: (STATIC / name).read_text(encoding="utf-8") for name in FILES}
        self.files["report.css"] = STYLE  # the report page's own style, for the parts it shows
        self.page = (STATIC / "index.html").read_text(encoding="utf-8").replace("{{form}}", form.form_html())

    def routes(self) -> list[Route]:
        return [
            Route("/", self.index, methods=["GET"]),
            Route("/static/{name}", self.static, methods=["GET"]),
            Route("/api/figures", self.figures, methods=["POST"]),
            Route("/api/full", self.full, methods=["POST"]),
            Route("/api/pictures", self.pictures, methods=["POST"]),
            Route("/api/progress", self.progress, methods=["POST"]),
            Route("/api/cancel", self.cancel, methods=["POST"]),
            Route("/api/save", self.save, methods=["POST"]),
        ]

    async def index(self, request: Request) -> Response:
        return Response(self.page, media_type="text/html; charset=utf-8")

    async def static(self, request: Request) -> Response:
        name = request.path_params["name"]
        if name not in self.files:
            return Response("Not found", 404, media_type="text/plain; charset=utf-8")
        kind = "text/css" if name.endswith(".css") else FILES[name]
        return Response(self.files[name], media_type=f"{kind}; charset=utf-8")

    # -- the computations -------------------------------------------------------------

    async def figures(self, request: Request) -> Response:
        """The figures without the module's estimates and the checks."""
        return await self._answer(request, "figures", full=False)

    async def full(self, request: Request) -> Response:
        """Every figure, the module's estimates and the checks on the virtual table among them."""
        return await self._answer(request, "full", full=True)

    async def _answer(self, request: Request, kind: str, *, full: bool) -> Response:
        asked = await _asked(request)
        page, settings = asked["page"], asked.get("settings")

        def work(job: Job) -> dict:
            started = time.perf_counter()
            try:
                checked = form.checked(settings, full=full)
            except form.Invalid as invalid:
                return {"status": "invalid", "errors": invalid.args[0]}
            made = answers.answer_of(checked, answers.computed(checked, job, None if full else self.kept))
            self.answers[page] = (job.id, made)
            self.answers.move_to_end(page)
            while len(self.answers) > PAGES:
                self.answers.popitem(last=False)
            seconds = time.perf_counter() - started
            answer = {"status": "ok", "job": job.id, "kind": kind, "answer": made.answer}
            return answer | {"fragments": made.fragments, "pending": made.pending, "seconds": seconds}

        return await self._run(Job(page, kind, work, _number(asked)))

    async def pictures(self, request: Request) -> Response:
        """The pictures still to draw of the page's latest answer."""
        asked = await _asked(request)
        page, wanted = asked["page"], asked.get("job")
        job_id, made = self.answers.get(page, (None, None))
        latest = self.worker.latest(page)
        if made is None or job_id != wanted or latest is not None and latest.id != job_id:
            return JSONResponse({"status": "cancelled"})  # a newer change has its own pictures

        def work(job: Job) -> dict:
            return {"status": "ok", "pictures": answers.draw(made.parts, made.pending, job)}

        return await self._run(Job(page, "pictures", work, _number(asked)))

    async def save(self, request: Request) -> Response:
        """The report page of the page's settings, to download: made in memory, nothing written here."""
        asked = await _asked(request)
        settings = asked.get("settings")

        def work(job: Job):
            try:
                checked = form.checked(settings, full=True)
            except form.Invalid as invalid:
                return {"status": "invalid", "errors": invalid.args[0]}
            return answers.saved_page(checked, job)

        made = await self._run(Job(asked["page"], "save", work, _number(asked)), raw=True)
        if not isinstance(made, str):
            return made if isinstance(made, Response) else JSONResponse(made)
        disposition = 'attachment; filename="report.html"'
        return Response(made, media_type="text/html; charset=utf-8", headers={"content-disposition": disposition})

    async def progress(self, request: Request) -> Response:
        job = self.worker.latest((await _asked(request))["page"])
        if job is None:
            return JSONResponse({"kind": None, "running": False, "text": ""})
        return JSONResponse({"kind": job.kind, "running": not job.future.done(), "text": job.text})

    async def cancel(self, request: Request) -> Response:
        self.worker.cancel((await _asked(request))["page"])
        return JSONResponse({"status": "ok"})

    async def _run(self, job: Job, *, raw: bool = False):
        """The job's answer once the worker has run it; a cancelled one says so."""
        try:
            made = await asyncio.wrap_future(self.worker.submit(job))
        except Cancelled:
            return JSONResponse({"status": "cancelled"})
        except (CommandFailed, UsageError, HostMissing, MemoryError) as error:
            return JSONResponse({"status": "failed", "message": str(error) or type(error).__name__})
        except Exception as error:  # the page says so, and the server goes on
            print(f"ascendra app: {type(error).__name__}: {error}", file=sys.stderr)
            return JSONResponse({"status": "failed", "message": f"{type(error).__name__}: {error}"}, 500)
        return made if raw else JSONResponse(made)


async def _asked(request: Request) -> dict:
    """The request's JSON object, with its page's id; anything else is refused."""
    if request.headers.get("content-type", "").split(";")[0].strip() != "application/json":
        raise Bad("the body must be JSON (application/json)")
    try:
        asked = json.loads(await request.body())
    except (ValueError, UnicodeDecodeError):
        raise Bad("the body is not JSON") from None
    page = asked.get("page") if isinstance(asked, dict) else None
    if not isinstance(page, str) or not 0 < len(page) <= PAGE_ID or not page.replace("-", "").isalnum():
        raise Bad("no page id")
    return asked


def _number(asked: dict) -> int:
    """The page's number for its request: a later request has a larger one."""
    number = asked.get("number", 0)
    if not isinstance(number, int) or isinstance(number, bool):
        raise Bad("the request's number is not a whole number")
    return number


async def _bad(request: Request, error: Bad) -> Response:
    return JSONResponse({"status": "bad", "message": error.args[0]}, 400)


class _Server(uvicorn.Server):
    """Uvicorn's server, which cancels every computation as it starts to stop,
    so that no request it waits for holds it."""

    def __init__(self, config: uvicorn.Config, app: App) -> None:
        super().__init__(config)
        self.ascendra = app

    async def shutdown(self, sockets=None) -> None:
        self.ascendra.worker.close(0)
        await super().shutdown(sockets)


@contextlib.contextmanager
def _signals_stop(server: uvicorn.Server):
    """Ctrl-C and SIGTERM, from before the event loop exists until it is
    closed, only ask the server to stop (a second Ctrl-C forces it, as in
    uvicorn); the signal goes on to its own handler once the loop is gone.
    Raised inside the loop's start or close (a busy machine widens that
    window) it left a loop half made, whose clean-up at exit printed a
    traceback. Signals reach the main thread alone: elsewhere, nothing."""
    if threading.current_thread() is not threading.main_thread():
        yield
        return
    caught: list[int] = []

    def stop(signum, frame) -> None:
        if server.should_exit and signum == signal.SIGINT:
            server.force_exit = True
        server.should_exit = True
        caught.append(signum)

    handled = (signal.SIGINT, signal.SIGTERM)
    previous = {signum: signal.signal(signum, stop) for signum in handled}
    try:
        yield
    finally:
        for signum, handler in previous.items():  # None: one set outside Python, which cannot be put back
            signal.signal(signum, signal.SIG_DFL if handler is None else handler)
    if caught:
        signal.raise_signal(caught[0])


class Bound:
    """The server's socket on 127.0.0.1, its port and its address with the token."""

    def __init__(self, port: int) -> None:
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        try:
            self.socket.bind((HOST, port))
        except OSError as error:
            self.socket.close()
            raise CommandFailed(f"cannot listen on {HOST}:{port}: {error.strerror or error}") from None
        self.socket.listen(64)
        self.port = self.socket.getsockname()[1]
        self.token = secrets.token_urlsafe(24)
        self.address = f"http://{HOST}:{self.port}/?token={self.token}"

    def serve(self, *, browser: bool) -> None:
        """Serves until Ctrl-C (or SIGTERM), which then goes on to the caller
        as a KeyboardInterrupt once every computation has stopped."""
        app = App()
        starlette = Starlette(routes=app.routes(), exception_handlers={Bad: _bad})
        config = uvicorn.Config(
            Guard(starlette, port=self.port, token=self.token),
            log_level="warning",
            access_log=False,
            lifespan="off",
            server_header=False,
            timeout_graceful_shutdown=SHUTDOWN_WAIT,
            http="h11",
            ws="none",
            loop="asyncio",
        )
        server = _Server(config, app)
        if browser:  # a browser's start can take its time: the server does not wait for it
            threading.Thread(target=webbrowser.open, args=(self.address,), daemon=True).start()
        try:
            with _signals_stop(server):
                server.run(sockets=[self.socket])
        finally:  # the computation cancelled as the server began to stop has unwound before the caller goes on
            app.worker.close(None)
            self.socket.close()
