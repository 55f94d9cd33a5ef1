"""SMTP servers written for the tests, in plain sockets on 127.0.0.1: each
client is played a script in a thread of its own, so that a server can say
what no library server would (a reply that quotes the password, a last
reply without a line end, a close right after the message)."""

import base64
import contextlib
import pathlib
import socket
import ssl
import threading

import trustme


class ScriptedServer:
    """A TCP server on 127.0.0.1 that plays `script(connection, stop)` for
    each client in a thread of its own; a client that hangs up ends it."""

    def __init__(self, script):
        self.script = script
        self.stop = threading.Event()
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.listener.settimeout(0.1)
        self.port = self.listener.getsockname()[1]
        self.threads = [threading.Thread(target=self._accept, daemon=True)]

    def _accept(self):
        while not self.stop.is_set():
            try:
                connection, _ = self.listener.accept()
            except TimeoutError:
                continue
            worker = threading.Thread(target=self._play, args=(connection,), daemon=True)
            # Only the running ones are kept: the leak checks trace this thread too.
            self.threads[1:] = [thread for thread in self.threads[1:] if thread.is_alive()]
            self.threads.append(worker)
            worker.start()

    def _play(self, connection):
        with connection:
            with contextlib.suppress(OSError):
                self.script(connection, self.stop)

    def __enter__(self):
        self.threads[0].start()
        return self

    def __exit__(self, *exc_info):
        self.stop.set()
        for thread in list(self.threads):
            thread.join(timeout=10)
        self.listener.close()


class Submission:
    """A submission server's side of each connection: STARTTLS with a
    certificate of its own throwaway CA, any credentials over AUTH PLAIN or
    LOGIN, one message. `replies` words the answer to a step instead of the
    usual one ("greeting", "starttls", "auth", "rcpt", "data"; one reply
    line each, without its line end). `after_data` is what follows the
    answer to the message: "quit" waits for QUIT, "close" hangs up at once,
    "no line end" sends that answer without its CRLF and hangs up."""

    USUAL = {
        "greeting": "220 scripted.test ESMTP",
        "starttls": "220 2.0.0 ready to start TLS",
        "auth": "235 2.7.0 accepted",
        "rcpt": "250 2.1.5 OK",
        "data": "250 2.0.0 queued",
    }

    def __init__(self, folder: pathlib.Path, replies=None, after_data="quit"):
        self.replies = {**self.USUAL, **(replies or {})}
        self.after_data = after_data
        ca = trustme.CA()
        self.context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        ca.issue_cert("localhost", "127.0.0.1").configure_cert(self.context)
        self.ca_file = folder / "scripted-ca.pem"
        ca.cert_pem.write_to_path(str(self.ca_file))
        self.messages: list[bytes] = []
        self.quits = 0

    def settings(self, port, username, password):
        """The delivery settings that point the module at this server."""
        return {
            "ASCENDRA_SMTP_SERVER": "127.0.0.1",
            "ASCENDRA_SMTP_PORT": str(port),
            "ASCENDRA_SMTP_USERNAME": username,
            "ASCENDRA_SMTP_PASSWORD": password,
            "ASCENDRA_SMTP_CAFILE": str(self.ca_file),
            "ASCENDRA_SMTP_TIMEOUT": "10",
            "ASCENDRA_SUPPORT_ADDRESS": "support@ascendra.test",
        }

    def __call__(self, connection, stop):
        connection.settimeout(10)
        channel = [connection]  # the TLS socket replaces it after STARTTLS
        try:
            self._converse(channel, stop)
        finally:
            if channel[0] is not connection:
                channel[0].close()

    def _converse(self, channel, stop):
        def say(text, end=b"\r\n"):
            channel[0].sendall(text.encode() + end)

        say(self.replies["greeting"])
        reader = channel[0].makefile("rb")
        while not stop.is_set():
            line = reader.readline()
            if not line:
                return
            verb, _, argument = line.decode("utf-8", "replace").strip().partition(" ")
            verb = verb.upper()
            if verb in ("EHLO", "HELO"):
                tls = isinstance(channel[0], ssl.SSLSocket)
                say("250-scripted.test\r\n" + ("" if tls else "250-STARTTLS\r\n") + "250 AUTH PLAIN LOGIN")
            elif verb == "STARTTLS":
                say(self.replies["starttls"])
                if self.replies["starttls"].startswith("220"):
                    channel[0] = self.context.wrap_socket(channel[0], server_side=True)
                    reader = channel[0].makefile("rb")
            elif verb == "AUTH":
                mechanism, _, initial = argument.partition(" ")
                if mechanism.upper() == "LOGIN" or not initial:
                    say("334 UGFzc3dvcmQ6")
                    reader.readline()
                say(self.replies["auth"])
            elif verb in ("MAIL", "RSET", "NOOP"):
                say("250 2.0.0 OK")
            elif verb == "RCPT":
                say(self.replies["rcpt"])
            elif verb == "DATA":
                say("354 end with <CR><LF>.<CR><LF>")
                message = []
                for body_line in iter(reader.readline, b""):
                    if body_line == b".\r\n":
                        break
                    message.append(body_line)
                else:
                    return  # the client hung up inside the message
                accepted = self.replies["data"].startswith("250")
                if accepted:
                    self.messages.append(b"".join(message))
                if not accepted or self.after_data == "quit":
                    say(self.replies["data"])
                    continue
                say(self.replies["data"], end=b"" if self.after_data == "no line end" else b"\r\n")
                return
            elif verb == "QUIT":
                self.quits += 1
                say("221 2.0.0 bye")
                return
            else:
                say("502 5.5.2 not here")


# -- replies that quote the password ------------------------------------------------

# A failing answer at each step, with {} where it quotes the password.
QUOTING_REPLY = {
    "greeting": "554 5.3.2 {} is not welcome here",
    "starttls": "454 4.7.0 no TLS for {}",
    "auth": "535 5.7.8 {} is not the password",
    "rcpt": "550 5.1.1 {} has no mailbox here",
    "data": "554 5.6.0 refused, {}",
}

# The password as a server could quote it: as text, or as the base64 that
# AUTH PLAIN or AUTH LOGIN sent it in.
QUOTED_AS = {
    "as text": lambda user, password: password,
    "as PLAIN": lambda user, password: base64.b64encode(f"\0{user}\0{password}".encode()).decode(),
    "as LOGIN": lambda user, password: base64.b64encode(password.encode()).decode(),
}


def quoting_replies(step, quoted_as, user, password):
    """`replies` for a Submission that fails `step` quoting the password."""
    return {step: QUOTING_REPLY[step].format(QUOTED_AS[quoted_as](user, password))}


def password_spellings(password, user):
    """Every form in which the password could reach a printed line: the
    text, its repr, its UTF-8 bytes' repr, the base64 of LOGIN and PLAIN,
    and the text with its blanks collapsed, as a reply's words are."""
    raw = password.encode()
    forms = {
        password,
        " ".join(password.split()),
        repr(password)[1:-1],
        repr(raw)[2:-1],
        base64.b64encode(raw).decode(),
        base64.b64encode(b"\0" + user.encode() + b"\0" + raw).decode(),
    }
    return {form for form in forms if form}
