#!/usr/bin/env python3
"""A small local update service for the demo: the update server's TCP answer service and an HTTP
package host, both on 127.0.0.1, serving packages built on the fly.

Usage: demo_service.py STATE_DIR [--broken] [--slow]
Writes STATE_DIR/ports ("<answer port> <http port>") once both listen, and runs until killed.
"""
import http.server
import io
import os
import random
import socketserver
import sys
import threading
import time
import zipfile

state = sys.argv[1]
broken = "--broken" in sys.argv
slow = "--slow" in sys.argv


def noise(seed, size):
    """Package contents that do not compress away, so the download takes a visible while."""
    return random.Random(seed).randbytes(size)


def package(name, kind, files, manifest_files, package_name=None):
    data = io.BytesIO()
    with zipfile.ZipFile(data, "w", zipfile.ZIP_DEFLATED) as z:
        for path, content in files.items():
            z.writestr(path, content)
        z.writestr(name + ".xml",
                   "<?xml version='1.0'?><update><package project='mivo' name='%s' type='%s'/>%s"
                   "</update>" % (package_name or name, kind, manifest_files))
    return data.getvalue()


PACKAGES = {
    "/core.zip": package("core", "app",
                         {"core.dll": b"MivoNet core 7.1\n" + noise(1, 400000),
                          "readme.txt": b"MivoNet 7.1: faster start-up, fewer crashes.\n"},
                         "<file name='core.dll' action='add'/>"
                         "<file name='readme.txt' action='add'/>"
                         "<file name='legacy.dll' action='remove'/>"),
    "/chat.zip": package("chat", "plugin",
                         {"chat/chat.dll": b"Chat plug-in 2.0\n" + noise(2, 250000),
                          "chat/emoticons/smile.png": b"smile"},
                         "<file path='chat' name='chat.dll' action='add'/>"
                         "<file path='chat/emoticons' name='smile.png' action='add'/>",
                         package_name="wrong-name" if broken else None),
}


class Packages(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def send_package(self, body):
        body = PACKAGES.get(self.path)
        if body is None:
            self.send_error(404)
            return None
        self.send_response(200)
        self.send_header("Content-Type", "application/zip")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        return body

    def do_HEAD(self):
        self.send_package(None)

    def do_GET(self):
        body = self.send_package(None)
        if body is None:
            return
        step = 16384
        for i in range(0, len(body), step):
            self.wfile.write(body[i:i + step])
            if slow:
                time.sleep(0.15)

    def log_message(self, *args):
        pass


class Answers(socketserver.BaseRequestHandler):
    def handle(self):
        self.request.settimeout(2)
        query = b""
        try:
            while not query.endswith(b"</s>"):
                chunk = self.request.recv(65536)
                if not chunk:
                    break
                query += chunk
        except OSError:
            pass
        with open(os.path.join(state, "query.log"), "ab") as log:
            log.write(query + b"\n")
        host = "http://127.0.0.1:%d" % http_server.server_address[1]
        answer = (
            "<?xml version='1.0' encoding='UTF-8'?><answer>"
            "<request project='mivo' name='core' type='app'><version>7.1</version>"
            "<description>MivoNet instant messenger</description>"
            "<changelog>- faster start-up\n- fewer crashes\n- a new emoticon set</changelog>"
            "<link>%s/core.zip</link><critical>false</critical><timestamp>1765497600</timestamp>"
            "</request>"
            "<request project='mivo' name='chat' type='plugin'><version>2.0</version>"
            "<description>Chat plug-in</description>"
            "<changelog>- smileys in chat windows</changelog><link>%s/chat.zip</link></request>"
            "<request project='mivo' name='gg' type='plugin'><latest/></request>"
            "</answer>" % (host, host))
        self.request.sendall(answer.encode("utf-8"))
        time.sleep(1)


class ThreadingHTTP(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


socketserver.TCPServer.allow_reuse_address = True
http_server = ThreadingHTTP(("127.0.0.1", 0), Packages)
answer_server = socketserver.ThreadingTCPServer(("127.0.0.1", 0), Answers)
answer_server.daemon_threads = True
threading.Thread(target=http_server.serve_forever, daemon=True).start()
threading.Thread(target=answer_server.serve_forever, daemon=True).start()
with open(os.path.join(state, "ports.tmp"), "w") as f:
    f.write("%d %d\n" % (answer_server.server_address[1], http_server.server_address[1]))
os.rename(os.path.join(state, "ports.tmp"), os.path.join(state, "ports"))
# Ends by itself after a while, whatever happens to the demo.
time.sleep(float(os.environ.get("DEMO_SERVICE_SECONDS", "600")))
