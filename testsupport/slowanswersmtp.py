#!/usr/bin/env python3
"""An SMTP server for tests that takes its time to answer for a message.

    slowanswersmtp.py CERT KEY DELAY

Listens on a free 127.0.0.1 port and prints it on a line of its own; serves
connections one after the other, each with STARTTLS (CERT, KEY), takes any
sender and recipient, and answers the final "." of each message DELAY
seconds after it came. Mail is thrown away. Ends when its standard input
closes.
"""
import sys
import time

from smtptestserver import serve_forever


def serve(conn, context, delay):
    stream = conn
    reader = stream.makefile("rb")

    def say(text):
        stream.sendall(text.encode() + b"\r\n")

    say("220 slow.test ESMTP")
    while True:
        line = reader.readline()
        if not line:
            return
        verb = line.strip().split(b" ")[0].upper()
        if verb in (b"EHLO", b"HELO"):
            extensions = [] if stream is not conn else ["STARTTLS"]
            lines = ["slow.test"] + extensions + ["8BITMIME"]
            for i, text in enumerate(lines):
                say(("250 " if i == len(lines) - 1 else "250-") + text)
        elif verb == b"STARTTLS":
            say("220 go ahead")
            stream = context.wrap_socket(conn, server_side=True)
            reader = stream.makefile("rb")
        elif verb == b"DATA":
            say("354 end with a dot")
            while reader.readline() not in (b".\r\n", b".\n", b""):
                pass
            time.sleep(delay)
            say("250 2.0.0 queued")
        elif verb == b"QUIT":
            say("221 bye")
            return
        else:
            say("250 ok")


def main():
    cert, key, delay = sys.argv[1], sys.argv[2], float(sys.argv[3])
    serve_forever(cert, key, lambda conn, context: serve(conn, context, delay))


main()
