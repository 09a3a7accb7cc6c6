#!/usr/bin/python3
"""A fake SMTP server for integration tests, on aiosmtpd (run it with
/usr/bin/python3, which has the Debian module).

    smtp_server.py --port N --security implicit|starttls|plain|silent
                   [--cert FILE --key FILE] [--mechanisms PLAIN,LOGIN]
                   [--users FILE] [--tokens FILE] [--record FILE]

security:
  implicit  TLS from the first byte (as on port 465)
  starttls  plain greeting; STARTTLS offered and required before AUTH and MAIL
  plain     no TLS at all and no STARTTLS offered (AUTH is still listed)
  silent    accepts connections and never says a word

--mechanisms lists the password mechanisms advertised (PLAIN, LOGIN, both,
or NONE for neither);
XOAUTH2 is listed whenever --tokens is given. --users holds lines
"name<TAB>password", --tokens lines "name<TAB>access token". Sign-in is
required before MAIL.

Every accepted message is appended to --record as one JSON line:
{"mail_from": ..., "rcpt_tos": [...], "data_b64": <the DATA bytes, base64>,
 "login": <who signed in>, "mechanism": "PLAIN"|"LOGIN"|"XOAUTH2"}.
Every sign-in attempt is appended to FILE.auth as one JSON line
{"mechanism": ..., "login": ..., "ok": true|false} (never the secret).

Once listening it prints "READY <port>" on stdout; it stops when its stdin
closes (the test process ended or closed the pipe).
"""

import argparse
import asyncio
import base64
import json
import socket
import ssl
import sys
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword


def read_pairs(path):
    pairs = {}
    if not path:
        return pairs
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if "\t" in line:
                name, secret = line.split("\t", 1)
                pairs[name] = secret
    return pairs


def append_json(path, obj):
    if not path:
        return
    with open(path, "a", encoding="utf-8") as f:
        f.write(json.dumps(obj) + "\n")
        f.flush()


class Handler:
    def __init__(self, users, tokens, record):
        self.users = users
        self.tokens = tokens
        self.record = record
        # (no attribute may start with "auth_": aiosmtpd would list it as a mechanism)
        self.attempts_file = record + ".auth" if record else None

    def authenticate(self, server, session, envelope, mechanism, auth_data):
        ok = False
        login = ""
        if isinstance(auth_data, LoginPassword):
            login = auth_data.login.decode("utf-8", "replace")
            password = auth_data.password.decode("utf-8", "replace")
            ok = self.users.get(login) == password
        append_json(self.attempts_file, {"mechanism": mechanism, "login": login, "ok": ok})
        return AuthResult(success=ok, handled=False, auth_data={"login": login, "mechanism": mechanism})

    async def auth_XOAUTH2(self, server, args):
        if len(args) > 1:
            try:
                response = base64.b64decode(args[1])
            except Exception:
                response = b""
        else:
            response = await server.challenge_auth("", encode_to_b64=False)
            if not isinstance(response, bytes):
                return AuthResult(success=False, handled=False)
        login, token = "", ""
        for part in response.split(b"\x01"):
            if part.startswith(b"user="):
                login = part[5:].decode("utf-8", "replace")
            elif part.startswith(b"auth=Bearer "):
                token = part[12:].decode("utf-8", "replace")
        ok = bool(token) and self.tokens.get(login) == token
        append_json(self.attempts_file, {"mechanism": "XOAUTH2", "login": login, "ok": ok})
        return AuthResult(success=ok, handled=False,
                          auth_data={"login": login, "mechanism": "XOAUTH2"})

    async def handle_DATA(self, server, session, envelope):
        data = envelope.original_content or b""
        who = session.auth_data or {}
        append_json(self.record, {
            "mail_from": envelope.mail_from,
            "rcpt_tos": list(envelope.rcpt_tos),
            "data_b64": base64.b64encode(data).decode("ascii"),
            "login": who.get("login", ""),
            "mechanism": who.get("mechanism", ""),
        })
        return "250 2.0.0 OK queued"


def run_silent(port):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(16)
    held = []

    def accept_forever():
        while True:
            try:
                conn, _ = listener.accept()
            except OSError:
                return
            held.append(conn)

    threading.Thread(target=accept_forever, daemon=True).start()
    return listener


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--security", choices=["implicit", "starttls", "plain", "silent"], required=True)
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--mechanisms", default="PLAIN,LOGIN")
    p.add_argument("--users")
    p.add_argument("--tokens")
    p.add_argument("--record")
    a = p.parse_args()

    if a.security == "silent":
        listener = run_silent(a.port)
        print("READY %d" % a.port, flush=True)
        sys.stdin.read()
        listener.close()
        return

    offered = {m.strip().upper() for m in a.mechanisms.split(",") if m.strip()}
    exclude = [m for m in ("PLAIN", "LOGIN") if m not in offered]
    tokens = read_pairs(a.tokens)
    handler = Handler(read_pairs(a.users), tokens, a.record)
    if not a.tokens:
        # Without tokens there is no XOAUTH2 to offer.
        exclude.append("XOAUTH2")

    kwargs = dict(
        hostname="127.0.0.1",
        port=a.port,
        authenticator=handler.authenticate,
        auth_required=True,
        auth_exclude_mechanism=exclude,
        server_hostname="localhost",
        # Room for the largest message the client may send: a 32 MiB
        # attachment grows by a third in base64.
        data_size_limit=64 << 20,
    )
    context = None
    if a.security in ("implicit", "starttls"):
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(a.cert, a.key)
    if a.security == "implicit":
        # aiosmtpd does not count an implicit-TLS connection as encrypted.
        controller = Controller(handler, ssl_context=context, auth_require_tls=False, **kwargs)
    elif a.security == "starttls":
        controller = Controller(handler, tls_context=context, require_starttls=True, **kwargs)
    else:
        controller = Controller(handler, auth_require_tls=False, **kwargs)
    controller.start()
    print("READY %d" % a.port, flush=True)
    sys.stdin.read()
    controller.stop()


if __name__ == "__main__":
    main()
