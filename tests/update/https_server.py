#!/usr/bin/env python3
# A loopback HTTPS file server for the updater's tests: serves ROOT with the given
# certificate on 127.0.0.1 at a free port, which it prints on its first line.
# "/cut/NAME" announces more bytes than it sends, then closes: a download cut short.
# "/nolength/NAME" sends the file without a length.
import http.server, os, ssl, sys

root, cert, key = sys.argv[1:4]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.0'

    def log_message(self, *args):
        pass

    def do_GET(self):
        path = self.path
        mode = ''
        for prefix in ('/cut/', '/nolength/'):
            if path.startswith(prefix):
                mode, path = prefix.strip('/'), '/' + path[len(prefix):]
        with open(os.path.join(root, 'hits'), 'a') as hits:
            hits.write(self.path + '\n')
        file = os.path.join(root, path.lstrip('/'))
        if not os.path.isfile(file):
            self.send_error(404)
            return
        data = open(file, 'rb').read()
        self.send_response(200)
        if mode == 'cut':
            self.send_header('Content-Length', str(len(data) + 1000))
        elif mode != 'nolength':
            self.send_header('Content-Length', str(len(data)))
        self.end_headers()
        self.wfile.write(data)
        self.wfile.flush()


server = http.server.HTTPServer(('127.0.0.1', 0), Handler)
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(cert, key)
server.socket = ctx.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
