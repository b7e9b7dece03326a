#!/usr/bin/env python3
"""A package host for the download tests, on 127.0.0.1.

Serves the files of a folder over HTTP (and over HTTPS when given a certificate), with ranges,
ETag and Last-Modified, and misbehaves on request: the file name of a link carries its flags,
separated by "~" before the real name, so one host serves every case of a test table:

  redirectN~x.zip   a chain of N redirects (302, each with a body of its own) before x.zip
  tls~x.zip         a redirect from plain HTTP to HTTPS (the same host, the TLS port)
  cutP~x.zip        a GET without Range announces the whole file, sends P percent, hangs up
  stallP~x.zip      the same, but keeps the connection open without sending more
  holdP~x.zip       the same, but sends the rest once the folder holds a file x.zip.go
  norange~x.zip     ignores Range: every GET is answered 200 with the whole file
  changing~x.zip    the content (and its ETag) changes after the first GET
  noetag~x.zip      no ETag, only Last-Modified
  badrange~x.zip    answers a Range with 206 and the file from its start
  nolength~x.zip    no Content-Length: the body ends when the connection closes
  endless~x.zip     a body without length that never ends
  gzip~x.zip        compresses the body when the client accepts gzip

Prints "port P [tlsport Q]" when ready, then one line per request:
  METHOD /path range=<Range or -> ifrange=<If-Range or -> encoding=<Accept-Encoding or ->
Ends by itself when its standard input closes (the test ended) or after an hour.

Usage: package_host.py FOLDER [CERT KEY]
"""
import gzip
import hashlib
import http.server
import os
import re
import ssl
import sys
import threading
import time

folder = sys.argv[1]
tls_files = sys.argv[2:4]
get_counts = {}
lock = threading.Lock()
tls_port = 0


def log(line):
    with lock:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True

    def log_message(self, *args):
        pass

    def do_HEAD(self):
        self.answer(head=True)

    def do_GET(self):
        self.answer(head=False)

    def answer(self, head):
        path = self.path.split("?", 1)[0]
        log("%s %s range=%s ifrange=%s encoding=%s" % (
            self.command, path, self.headers.get("Range", "-"),
            self.headers.get("If-Range", "-"), self.headers.get("Accept-Encoding", "-")))
        name = path.lstrip("/")
        flags = name.split("~")
        real = flags.pop()
        flag_set = set(flags)

        for flag in flags:
            m = re.fullmatch(r"redirect(\d+)", flag)
            if m:
                hops = int(m.group(1))
                rest = [f for f in flags if f != flag]
                if hops > 1:
                    rest.insert(0, "redirect%d" % (hops - 1))
                return self.redirect(302, "/" + "~".join(rest + [real]), hops)
        if "tls" in flag_set and not isinstance(self.connection, ssl.SSLSocket):
            rest = [f for f in flags if f != "tls"]
            return self.redirect(301, "https://127.0.0.1:%d/%s" % (
                tls_port, "~".join(rest + [real])), 0)

        try:
            with open(os.path.join(folder, real), "rb") as f:
                data = f.read()
        except OSError:
            return self.plain(404, b"no such package\n", head)

        with lock:
            count = get_counts.get(path, 0)
            if not head:
                get_counts[path] = count + 1
        changed = "changing" in flag_set and count >= 1
        if changed:
            data = bytes(reversed(data))
        etag = '"%s"' % hashlib.sha1(data).hexdigest()[:16]
        modified = self.date_time_string(int(os.path.getmtime(os.path.join(folder, real))))
        if changed:
            modified = self.date_time_string(int(time.time()) + 3600)

        validators = [("Last-Modified", modified)]
        if "noetag" not in flag_set:
            validators.append(("ETag", etag))

        if "endless" in flag_set:
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            if head:
                return
            chunk = b"z" * 65536
            try:
                while True:
                    self.wfile.write(chunk)
            except OSError:
                return

        if "gzip" in flag_set and "gzip" in self.headers.get("Accept-Encoding", ""):
            body = gzip.compress(data)
            self.send_response(200)
            self.send_header("Content-Encoding", "gzip")
            self.send_header("Connection", "close")
            for k, v in validators:
                self.send_header(k, v)
            self.end_headers()
            if not head:
                self.wfile.write(body)
            self.close_connection = True
            return

        start = 0
        wanted = self.headers.get("Range")
        if_range = self.headers.get("If-Range")
        if wanted and "norange" not in flag_set and not head:
            m = re.fullmatch(r"bytes=(\d+)-", wanted.strip())
            valid = if_range is None or if_range in (etag, modified)
            if m and valid and int(m.group(1)) < len(data):
                start = int(m.group(1))

        partial = start > 0
        if partial and "badrange" in flag_set:
            start = 0
        body = data[start:]
        self.send_response(206 if partial else 200)
        if partial:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, len(data) - 1, len(data)))
        self.send_header("Accept-Ranges", "bytes")
        for k, v in validators:
            self.send_header(k, v)
        if "nolength" in flag_set:
            self.send_header("Connection", "close")
            self.close_connection = True
        else:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if head:
            return

        cut = None
        for flag in flags:
            m = re.fullmatch(r"(cut|stall|hold)(\d+)", flag)
            if m and not wanted:
                cut = (m.group(1), len(data) * int(m.group(2)) // 100)
        if cut:
            self.wfile.write(body[:cut[1]])
            self.wfile.flush()
            if cut[0] == "stall":
                time.sleep(30)
            if cut[0] == "hold":
                go = os.path.join(folder, real + ".go")
                give_up = time.monotonic() + 30
                while not os.path.exists(go) and time.monotonic() < give_up:
                    time.sleep(0.01)
                self.wfile.write(body[cut[1]:])
            self.close_connection = True
            return
        self.wfile.write(body)

    def redirect(self, status, location, hops):
        body = b"<html><body>moved, %d to go</body></html>\n" % hops + b"." * (7 * hops)
        self.send_response(status)
        self.send_header("Location", location)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def plain(self, status, body, head):
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if not head:
            self.wfile.write(body)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True


def main():
    global tls_port
    plain = Server(("127.0.0.1", 0), Handler)
    servers = [plain]
    if len(tls_files) == 2:
        secure = Server(("127.0.0.1", 0), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(tls_files[0], tls_files[1])
        secure.socket = context.wrap_socket(secure.socket, server_side=True)
        tls_port = secure.server_address[1]
        servers.append(secure)
    for server in servers:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    log("port %d tlsport %d" % (plain.server_address[1], tls_port))
    # The test holds our standard input; when it ends, so do we.
    deadline = threading.Timer(3600, lambda: os._exit(0))
    deadline.daemon = True
    deadline.start()
    sys.stdin.buffer.read()
    os._exit(0)


main()
