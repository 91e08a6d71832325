"""Small HTTPS server for tests: answers from a routes file that the test rewrites at will, and logs
every request it receives as one JSON line.

Usage: https_stub_server.py ROUTES LOG CERT KEY PORT_FILE

Routes: {"/path": {"status": 200, "headers": {...}, "body": "...", "content_length": N or null,
                   "delay_ms": 0, "close_after_body": false}}; an unknown path answers 404.
"body_base64" in place of "body" sends bytes that are not text.
"""
import base64
import http.server
import json
import os
import ssl
import sys
import time

routes_file, log_file, cert_file, key_file, port_file = sys.argv[1:6]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def _answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        entry = {
            "method": self.command,
            "path": self.path,
            "headers": {k: v for k, v in self.headers.items()},
            "body": body.decode("utf-8", "replace"),
        }
        with open(log_file, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry, ensure_ascii=False) + "\n")
        with open(routes_file, encoding="utf-8") as f:
            routes = json.load(f)
        route = routes.get(self.path.split("?")[0], {"status": 404, "body": "{}"})
        time.sleep(route.get("delay_ms", 0) / 1000.0)
        if "body_base64" in route:
            data = base64.b64decode(route["body_base64"])
        else:
            data = route.get("body", "").encode("utf-8")
        self.send_response(route.get("status", 200))
        for k, v in route.get("headers", {}).items():
            self.send_header(k, v)
        declared = route.get("content_length", len(data))
        if declared is not None:
            self.send_header("Content-Length", str(declared))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(data)
        self.wfile.flush()
        self.close_connection = True

    do_GET = _answer
    do_POST = _answer

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert_file, key_file)
server.socket = context.wrap_socket(server.socket, server_side=True)
tmp = port_file + ".tmp"
with open(tmp, "w") as f:
    f.write(str(server.server_address[1]))
os.replace(tmp, port_file)
server.serve_forever()
