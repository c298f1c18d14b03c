"""Serves the Windows test programs, run under wine, with what only the Linux side has: the
HTTPS test server and archives built by Python.

Usage: test_host.py

Listens on 127.0.0.1 at a free port, which it prints as the first line of its standard output,
and runs until it is ended. Each connection sends one request line (fields separated by tabs,
paths as Linux paths) and gets one answer line:

  https ROOT WORK       starts an HTTPS test server (https_test_server.py) for ROOT with its
                        certificates in WORK; answers its port and stops it when the connection
                        closes
  archive DESCRIPTION   builds an archive (make_test_archive.py); answers "ok" or "error: ..."
"""

import os
import socketserver
import sys
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import https_test_server  # noqa: E402
import make_test_archive  # noqa: E402


class Handler(socketserver.StreamRequestHandler):
    def answer(self, text):
        self.wfile.write((text + "\n").encode())
        self.wfile.flush()

    def handle(self):
        fields = self.rfile.readline().decode().rstrip("\n").split("\t")
        try:
            if fields[0] == "https" and len(fields) == 3:
                server = https_test_server.start(fields[1], fields[2])
                self.answer(str(server.server_address[1]))
                self.rfile.read()  # until the test program closes the connection or ends
                server.shutdown()
                server.server_close()
            elif fields[0] == "archive" and len(fields) == 2:
                make_test_archive.build(fields[1])
                self.answer("ok")
            else:
                self.answer("error: unknown request " + repr(fields))
        except Exception:
            self.answer("error: " + traceback.format_exc().replace("\n", " | "))


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    with Server(("127.0.0.1", 0), Handler) as server:
        print(server.server_address[1], flush=True)
        server.serve_forever()


if __name__ == "__main__":
    main()
