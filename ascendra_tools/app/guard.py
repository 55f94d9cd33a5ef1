"""What every request passes before the page's server sees it, as a local
server must have it: the Host header one of this server's own two names
(another name is a page that rebound its domain to 127.0.0.1), the run's
random token (in the printed address once, then in a cookie that only this
server's own pages send), no other site's Origin, a body of at most 64 KiB,
and every response with a content policy that lets the page run only its
own script and fetch nothing from anywhere else. Nothing answers with a
CORS header."""

from __future__ import annotations

import secrets
from urllib.parse import parse_qs

BODY_LIMIT = 64 * 1024
# Only the page's own files and the server's answers; styles as attributes too, which the charts' SVG carries.
POLICY = (
    "default-src 'none'; script-src 'self'; style-src-elem 'self'; style-src-attr 'unsafe-inline'; "
    "img-src 'self' data:; connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'"
)
HEADERS = [
    (b"content-security-policy", POLICY.encode()),
    (b"x-content-type-options", b"nosniff"),
    (b"referrer-policy", b"no-referrer"),
    (b"cache-control", b"no-store"),
    (b"x-frame-options", b"DENY"),
    (b"cross-origin-opener-policy", b"same-origin"),
    (b"cross-origin-resource-policy", b"same-origin"),
]


class Guard:
    """ASGI middleware in front of `app`, for the server on 127.0.0.1:`port`."""

    def __init__(self, app, *, port: int, token: str) -> None:
        self.app = app
        self.token = token
        self.hosts = {f"127.0.0.1:{port}".encode(), f"localhost:{port}".encode()}
        self.origins = {b"http://" + host for host in self.hosts}
        self.cookie = f"ascendra-token-{port}"  # by port: two servers on one machine keep their own

    async def __call__(self, scope, receive, send) -> None:
        if scope["type"] != "http":  # no lifespan, no websockets
            return
        send = _with_headers(send)
        headers: dict[bytes, list[bytes]] = {}
        for name, value in scope["headers"]:
            headers.setdefault(name, []).append(value)
        why = self._refused(scope, headers)
        if why is not None:
            return await _plain(send, 403, f"Forbidden: {why}")
        if scope["path"] == "/" and "token" in parse_qs(scope["query_string"].decode("latin-1")):
            # The printed address, once: the token goes into the cookie and out of the address bar.
            return await _plain(send, 303, "See /", [(b"location", b"/"), (b"set-cookie", self._set_cookie())])
        body = None if _declared(headers) > BODY_LIMIT else await _body(receive)
        if body is None:
            return await _plain(send, 413, f"Request body over {BODY_LIMIT // 1024} KiB")
        await self.app(scope, _replay(body, receive), send)

    def _refused(self, scope, headers: dict[bytes, list[bytes]]) -> str | None:
        if headers.get(b"host", []) not in ([host] for host in self.hosts):
            return "the Host must be this server's own address"
        origin = headers.get(b"origin")
        if origin is not None and not set(origin) <= self.origins:
            return "a request from another site"
        if not set(headers.get(b"sec-fetch-site", [])) <= {b"same-origin", b"none"}:
            return "a request from another site"
        if self._tokened(scope, headers):
            return None
        return "open the address that ascendra app printed"

    def _tokened(self, scope, headers: dict[bytes, list[bytes]]) -> bool:
        if scope["path"] == "/" and scope["method"] == "GET":
            given = parse_qs(scope["query_string"].decode("latin-1")).get("token")
            if given is not None:
                return len(given) == 1 and secrets.compare_digest(given[0].encode(), self.token.encode())
        for value in headers.get(b"cookie", []):
            for pair in value.decode("latin-1").split(";"):
                name, _, given = pair.strip().partition("=")
                if name == self.cookie and secrets.compare_digest(given.encode(), self.token.encode()):
                    return True
        return False

    def _set_cookie(self) -> bytes:
        return f"{self.cookie}={self.token}; Path=/; HttpOnly; SameSite=Strict".encode()


def _with_headers(send):
    async def sending(message) -> None:
        if message["type"] == "http.response.start":
            kept = [(name, value) for name, value in message.get("headers", []) if not _cross_origin(name)]
            message = {**message, "headers": kept + HEADERS}
        await send(message)

    return sending


def _cross_origin(name: bytes) -> bool:
    return name.lower().startswith(b"access-control-")


def _declared(headers: dict[bytes, list[bytes]]) -> int:
    """The body's length as the request declares it (0 without one)."""
    try:
        return max(int(value) for value in headers.get(b"content-length", [b"0"]))
    except ValueError:
        return BODY_LIMIT + 1  # a length that is no number: refused as too long


async def _body(receive) -> bytes | None:
    """The whole request body, or None past the limit (read no further)."""
    body = b""
    while True:
        message = await receive()
        if message["type"] != "http.request":
            return body
        body += message.get("body", b"")
        if len(body) > BODY_LIMIT:
            return None
        if not message.get("more_body", False):
            return body


def _replay(body: bytes, receive):
    given = False

    async def replaying():
        nonlocal given
        if not given:
            given = True
            return {"type": "http.request", "body": body, "more_body": False}
        return await receive()

    return replaying


async def _plain(send, status: int, text: str, headers=()) -> None:
    content = text.encode()
    start = [(b"content-type", b"text/plain; charset=utf-8"), (b"content-length", str(len(content)).encode())]
    await send({"type": "http.response.start", "status": status, "headers": start + list(headers)})
    await send({"type": "http.response.body", "body": content})
