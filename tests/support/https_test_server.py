"""A small HTTPS server for the download tests.

Usage: https_test_server.py ROOT WORK

Creates in WORK a CA (ca.pem), a second CA that signs nothing (other_ca.pem) and a certificate
for the IP address 127.0.0.1 signed by the first, with the openssl program. Then serves the files
beneath ROOT on 127.0.0.1 at a free port, which it prints as the first line of its standard
output. Besides plain files it answers these paths (NAME is a file beneath ROOT):

  /nolength/NAME   the file without a Content-Length header (the body ends with the connection)
  /redirect/NAME   302 to /NAME
  /short/NAME      announces 1000 bytes more than the file holds, sends the file, then closes
  /stall/NAME      announces the file, sends its first 4096 bytes, then sends nothing for 20 s
  /slow/NAME       sends the file in four parts, 0.7 s apart

A missing file gives 404. The server ends when its standard input is closed.
"""

import functools
import http.server
import os
import ssl
import subprocess
import sys
import threading
import time


class Handler(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, format, *args):
        pass

    def _file(self, name):
        path = os.path.join(self.server.root, name.lstrip("/"))
        if not os.path.isfile(path):
            self.send_error(404, "Not Found")
            return None
        with open(path, "rb") as f:
            return f.read()

    def _send(self, body, length):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if length is not None:
            self.send_header("Content-Length", str(length))
        self.end_headers()

    def do_GET(self):
        for prefix, action in (("/nolength/", self._nolength), ("/redirect/", self._redirect),
                               ("/short/", self._short), ("/stall/", self._stall),
                               ("/slow/", self._slow)):
            if self.path.startswith(prefix):
                action(self.path[len(prefix):])
                return
        super().do_GET()

    def _nolength(self, name):
        body = self._file(name)
        if body is not None:
            self._send(body, None)
            self.wfile.write(body)

    def _redirect(self, name):
        self.send_response(302)
        self.send_header("Location", "/" + name)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def _short(self, name):
        body = self._file(name)
        if body is not None:
            self._send(body, len(body) + 1000)
            self.wfile.write(body)
            self.close_connection = True

    def _stall(self, name):
        body = self._file(name)
        if body is not None:
            self._send(body, len(body))
            self.wfile.write(body[:4096])
            self.wfile.flush()
            time.sleep(20)

    def _slow(self, name):
        body = self._file(name)
        if body is not None:
            self._send(body, len(body))
            part = (len(body) + 3) // 4
            for start in range(0, len(body), part):
                self.wfile.write(body[start:start + part])
                self.wfile.flush()
                time.sleep(0.7)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # refused handshakes and dropped connections are part of the tests

    def shutdown_request(self, request):
        # A TLS close (close_notify) before the socket closes, as real servers do: without it a
        # body that ends with the connection is cut short in the eyes of a careful client.
        try:
            request.settimeout(2)
            request.unwrap()
        except (OSError, ValueError):
            pass
        super().shutdown_request(request)


def openssl(*args):
    subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


# RSA keys, not ECDSA: wine's certificate chain check (crypt32) misreads an ECDSA signature whose
# r or s is below 2^248 (its first byte zero, about one signature in 128) and reports it as not
# valid (error mask 0x8), so about one test server in 64 failed every verified download under
# wine. An RSA signature is a plain byte string of the key's length and has no such case.
KEY = ("-newkey", "rsa:2048")


def make_ca(work, name):
    """A self-signed CA in {work}/{name}.pem with its key in {work}/{name}.key."""
    openssl("req", "-x509", *KEY, "-nodes",
            "-days", "2", "-subj", "/CN=Tarnwick test " + name,
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign",
            "-keyout", os.path.join(work, name + ".key"), "-out", os.path.join(work, name + ".pem"))


def make_certificates(work):
    """The CAs and the server's certificate and key; returns (certificate, key)."""
    make_ca(work, "ca")
    make_ca(work, "other_ca")
    path = functools.partial(os.path.join, work)
    # The address also as a DNS name: curl's own check of the name with Schannel, used when it is
    # given a CA file, looks at DNS names only.
    with open(path("server.ext"), "w") as f:
        f.write("basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\n"
                "extendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1,DNS:127.0.0.1\n")
    openssl("req", *KEY, "-nodes", "-subj", "/CN=127.0.0.1", "-keyout", path("server.key"),
            "-out", path("server.csr"))
    openssl("x509", "-req", "-days", "2", "-in", path("server.csr"), "-CA", path("ca.pem"),
            "-CAkey", path("ca.key"), "-CAcreateserial", "-extfile", path("server.ext"),
            "-out", path("server.pem"))
    return path("server.pem"), path("server.key")


def start(root, work):
    """Creates the certificates and serves ROOT in the background; returns the server."""
    cert, key = make_certificates(work)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server = Server(("127.0.0.1", 0), functools.partial(Handler, directory=root))
    server.root = root
    server.socket = context.wrap_socket(server.socket, server_side=True,
                                        do_handshake_on_connect=False)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def main():
    root, work = sys.argv[1:3]
    server = start(root, work)
    print(server.server_address[1], flush=True)
    sys.stdin.read()  # ends when the test closes the pipe or dies
    os._exit(0)


if __name__ == "__main__":
    main()
