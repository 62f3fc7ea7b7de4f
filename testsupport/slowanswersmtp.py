#!/usr/bin/env python3
"""An SMTP server for tests that takes its time to answer for a message.

    slowanswersmtp.py CERT KEY DELAY

Listens on a free 127.0.0.1 port and prints it on a line of its own; serves
connections one after the other, each with STARTTLS (CERT, KEY), takes any
sender and recipient, and answers the final "." of each message DELAY
seconds after it came. Mail is thrown away. Ends when its standard input
closes.
"""
import socket
import ssl
import sys
import threading
import time
import os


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
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(cert, key)
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen()
    print(listener.getsockname()[1], flush=True)
    # Ends with its test, even one that dies.
    threading.Thread(target=lambda: (sys.stdin.read(), os._exit(0)), daemon=True).start()
    while True:
        conn, _ = listener.accept()
        try:
            serve(conn, context, delay)
        except (OSError, ssl.SSLError):
            pass
        finally:
            conn.close()


main()
