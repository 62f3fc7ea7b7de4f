"""What the SMTP servers for tests share: a listener on a free 127.0.0.1
port, printed on a line of its own, that serves connections one after the
other with SERVE(connection, tls_context) and ends with its test."""
import os
import socket
import ssl
import sys
import threading


def end_with_stdin():
    """Ends the server when its standard input closes: with its test, even
    one that dies."""
    sys.stdin.read()
    os._exit(0)


def serve_forever(cert, key, serve, watch_stdin=end_with_stdin):
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(cert, key)
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen()
    print(listener.getsockname()[1], flush=True)
    threading.Thread(target=watch_stdin, daemon=True).start()
    while True:
        conn, _ = listener.accept()
        try:
            serve(conn, context)
        except (OSError, ssl.SSLError):
            pass
        finally:
            conn.close()
