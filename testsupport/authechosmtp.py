#!/usr/bin/env python3
"""An SMTP server for tests that refuses every logon, quoting it.

    authechosmtp.py CERT KEY MECHANISMS

Listens on a free 127.0.0.1 port and prints it on a line of its own; serves
connections one after the other, each with STARTTLS (CERT, KEY), then offers
AUTH with MECHANISMS (a space-separated list). It follows the exchange of
AUTH PLAIN or LOGIN, with or without an initial response, and refuses it
with a 535 reply that quotes every line the client sent in it, followed by
the last line written to its standard input (it answers each such line with
"ok" once it holds it). Ends when its standard input closes.
"""
import os
import sys

from smtptestserver import serve_forever


more = ""


def take_more():
    """Keeps the last line of standard input; exits at its end."""
    global more
    while True:
        line = sys.stdin.buffer.readline()
        if not line:
            os._exit(0)
        more = line.rstrip(b"\n").decode("utf-8", "surrogateescape")
        print("ok", flush=True)


def serve(conn, context, mechanisms):
    stream = conn
    reader = stream.makefile("rb")

    def say(text):
        stream.sendall(text.encode("utf-8", "surrogateescape") + b"\r\n")

    def hear():
        return reader.readline().rstrip(b"\r\n").decode("utf-8", "surrogateescape")

    say("220 echo.test ESMTP")
    while True:
        line = hear()
        if not line:
            return
        words = line.split(" ")
        verb = words[0].upper()
        if verb in ("EHLO", "HELO"):
            extensions = ["STARTTLS"] if stream is conn else ["AUTH " + mechanisms]
            lines = ["echo.test"] + extensions + ["8BITMIME"]
            for i, text in enumerate(lines):
                say(("250 " if i == len(lines) - 1 else "250-") + text)
        elif verb == "STARTTLS":
            say("220 go ahead")
            stream = context.wrap_socket(conn, server_side=True)
            reader = stream.makefile("rb")
        elif verb == "AUTH":
            exchange = [line]
            mechanism = words[1].upper() if len(words) > 1 else ""
            prompts = {"LOGIN": ["VXNlcm5hbWU6", "UGFzc3dvcmQ6"], "PLAIN": [""]}.get(mechanism, [])
            # An initial response answers the first prompt.
            for prompt in prompts[1 if len(words) > 2 else 0:]:
                say("334 " + prompt)
                exchange.append(hear())
            say("535 5.7.8 Authentication failed for " + " ".join(exchange) + more)
        elif verb == "QUIT":
            say("221 bye")
            return
        else:
            say("250 ok")


def main():
    cert, key, mechanisms = sys.argv[1], sys.argv[2], sys.argv[3]
    serve_forever(cert, key, lambda conn, context: serve(conn, context, mechanisms), take_more)


main()
