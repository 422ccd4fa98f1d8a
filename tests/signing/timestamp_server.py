#!/usr/bin/env python3
"""An RFC 3161 time-stamp server on 127.0.0.1 for the signing test: each POSTed request is
answered by `openssl ts -reply` with the authority that CONFIG describes.

    timestamp_server.py CONFIG PORT_FILE

Listens on a free port and writes its number into PORT_FILE once it accepts connections; serves
until it is killed.
"""
import http.server
import os
import subprocess
import sys

config, port_file = sys.argv[1], sys.argv[2]


class TimestampHandler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        reply = subprocess.run(
            ["openssl", "ts", "-reply", "-config", config, "-queryfile", "/dev/stdin"],
            input=query, capture_output=True)
        if reply.returncode != 0 or not reply.stdout:
            sys.stderr.buffer.write(reply.stderr)
            self.send_error(500, "openssl ts -reply failed")
            return
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply.stdout)))
        self.end_headers()
        self.wfile.write(reply.stdout)

    def log_message(self, format, *args):
        sys.stderr.write("timestamp server: " + format % args + "\n")


server = http.server.HTTPServer(("127.0.0.1", 0), TimestampHandler)
# Written whole under another name first, so that a reader never sees half a number.
with open(port_file + ".part", "w") as out:
    out.write(str(server.server_address[1]))
os.replace(port_file + ".part", port_file)
server.serve_forever()
