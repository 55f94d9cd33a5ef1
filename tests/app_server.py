"""`ascendra app` as a user starts it: the installed console script in a
child process (no browser), its printed address read, and requests to it
over plain HTTP, each with the headers a test gives it."""

import dataclasses
import http.client
import json
import pathlib
import re
import signal
import subprocess

from cli_run import console_script, tool_env

ADDRESS = re.compile(r"^Ascendra app: (http://127\.0\.0\.1:(\d+)/\?token=([\w-]+))$")


@dataclasses.dataclass
class Answer:
    status: int
    headers: dict[str, list[str]]  # lower-case names
    body: bytes

    def json(self):
        return json.loads(self.body)


class Server:
    """A running `ascendra app --no-browser`, in `folder` (its working and temporary folder)."""

    def __init__(self, folder: pathlib.Path, *argv: str) -> None:
        self.folder = folder
        self.child = subprocess.Popen(
            [console_script(), "app", "--no-browser", *argv],
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            text=True,
            cwd=folder,
            env=tool_env(TMPDIR=str(folder)),
        )
        line = self.child.stdout.readline().rstrip("\n")
        found = ADDRESS.match(line)
        assert found, (line, self.child.stderr.read() if self.child.poll() is not None else "")
        self.address, port, self.token = found.groups()
        self.port = int(port)
        self.host = f"127.0.0.1:{self.port}"
        self.cookie = f"ascendra-token-{self.port}={self.token}"

    def request(
        self, method: str, path: str, body=None, *, host=None, cookie=True, headers=None, chunked=False
    ) -> Answer:
        """One request on a connection of its own; `body` a dict is sent as
        JSON, bytes as they are (`chunked`: in chunks, with no length);
        `host` None is the server's own."""
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=120)
        sent = {"Host": host or self.host}
        if cookie:
            sent["Cookie"] = self.cookie
        if isinstance(body, dict):
            body = json.dumps(body).encode()
            sent["Content-Type"] = "application/json"
        if chunked:
            sent["Transfer-Encoding"] = "chunked"
            body = [body[i : i + 8192] for i in range(0, len(body), 8192)]
        elif body is not None:
            sent["Content-Length"] = str(len(body))
        sent.update(headers or {})
        try:
            connection.putrequest(method, path, skip_host=True, skip_accept_encoding=True)
            for name, value in sent.items():
                if value is not None:
                    connection.putheader(name, value)
            connection.endheaders(body, encode_chunked=chunked)
            response = connection.getresponse()
            found: dict[str, list[str]] = {}
            for name, value in response.getheaders():
                found.setdefault(name.lower(), []).append(value)
            return Answer(response.status, found, response.read())
        finally:
            connection.close()

    def post(self, path: str, page: str = "test", **asked) -> Answer:
        return self.request("POST", path, {"page": page, **asked})

    def stop(self, signum: int = signal.SIGINT, timeout: float = 10) -> tuple[int, str]:
        """Ctrl-C (or `signum`); its exit code and what it printed on stderr."""
        if self.child.poll() is None:
            self.child.send_signal(signum)
        try:
            _, errors = self.child.communicate(timeout=timeout)
        finally:
            if self.child.poll() is None:
                self.child.kill()
                self.child.wait()
        return self.child.returncode, errors
