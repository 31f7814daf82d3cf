#!/usr/bin/env python3
"""A time-stamp server (RFC 3161) on loopback for the Windows installer test:
answers each POSTed time-stamp request with `openssl ts -reply`, signed by a
test time-stamping certificate.

    tsa_server.py CONFIG PORT_FILE

CONFIG is an openssl configuration with a [tsa] section naming the signer,
its key and its chain; the server listens on a free port of 127.0.0.1 and
writes its number to PORT_FILE. It runs until it is ended.
"""

import http.server
import subprocess
import sys
import tempfile

MAX_REQUEST_BYTES = 64 * 1024  # a request holds one digest and a few fields


class TimeStampHandler(http.server.BaseHTTPRequestHandler):
    config = ''

    def do_POST(self):
        length = int(self.headers.get('Content-Length') or 0)
        if not 0 < length <= MAX_REQUEST_BYTES:
            self.send_error(413 if length else 411, 'a time-stamp request of 1 to 65536 bytes')
            return
        request = self.rfile.read(length)
        with tempfile.NamedTemporaryFile() as query, tempfile.NamedTemporaryFile() as reply:
            query.write(request)
            query.flush()
            answer = subprocess.run(['openssl', 'ts', '-reply', '-config', self.config, '-queryfile', query.name,
                                     '-out', reply.name], capture_output=True, text=True)
            if answer.returncode != 0:
                self.send_error(400, answer.stderr.strip().splitlines()[-1] if answer.stderr.strip() else 'no reply')
                return
            body = reply.read()
        self.send_response(200)
        self.send_header('Content-Type', 'application/timestamp-reply')
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, format, *args):
        pass


def main(arguments):
    if len(arguments) != 2:
        print('usage: tsa_server.py CONFIG PORT_FILE', file=sys.stderr)
        return 2
    TimeStampHandler.config = arguments[0]
    server = http.server.HTTPServer(('127.0.0.1', 0), TimeStampHandler)
    with open(arguments[1], 'w') as port_file:
        port_file.write(f'{server.server_address[1]}\n')
    server.serve_forever()
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
