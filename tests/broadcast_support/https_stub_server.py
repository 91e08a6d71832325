"""Small HTTPS server for tests: answers from a routes file that the test rewrites at will, and logs
every request it receives as one JSON line.

Usage: https_stub_server.py ROUTES LOG CERT KEY PORT_FILE

Routes: {"/path": {"status": 200, "headers": {...}, "body": "...", "content_length": N or null,
                   "delay_ms": 0, "close_after_body": false}}; an unknown path answers 404.
"body_base64" in place of "body" sends bytes that are not text.
Binary and paced bodies: "body_file": a file whose bytes are the body (in place of "body"); "chunk_size" and
"chunk_delay_ms": the body is written in pieces of that size with a pause after each; "stall_after" and
"stall_ms": after that many bytes of the body the server waits that long, then closes the connection.
"""
import base64
import http.server
import json
import os
import ssl
import sys
import threading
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
        elif "body_file" in route:
            with open(route["body_file"], "rb") as f:
                data = f.read()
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
        stall_after = route.get("stall_after")
        if stall_after is not None:
            self.wfile.write(data[:stall_after])
            self.wfile.flush()
            time.sleep(route.get("stall_ms", 0) / 1000.0)
            self.close_connection = True
            return
        chunk = route.get("chunk_size")
        try:
            if chunk:
                for start in range(0, len(data), chunk):
                    self.wfile.write(data[start:start + chunk])
                    self.wfile.flush()
                    time.sleep(route.get("chunk_delay_ms", 0) / 1000.0)
            else:
                self.wfile.write(data)
            self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass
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


# The server ends with the test that started it, however that test ends (a crash, a kill on its time
# limit, an exit that skips destructors): once its parent is gone it is handed to another process.
def end_with_parent(parent):
    while os.getppid() == parent:
        time.sleep(0.25)
    os._exit(0)


threading.Thread(target=end_with_parent, args=(os.getppid(),), daemon=True).start()
server.serve_forever()
