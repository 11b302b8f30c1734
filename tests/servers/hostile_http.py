"""A hostile HTTP server for the listing and download bounds, one behaviour per run.

--mode picks it:
  s3-endless-pages   every ListObjectsV2 page is truncated and names a fresh token
  s3-long-keys       endless pages of 100 keys of 60,000 bytes each
  s3-wide-keys       endless pages of 1000 keys of 1,000 bytes each
  s3-endless-body    a listing answer whose body never ends
  s3-trickle         a listing answer that sends one byte every 0.5 s
  s3-head-lie        HEAD of any object claims 10**15 bytes; GET serves 3 MiB of it
  s3-repeated-keys   two pages that list "b" twice in the first and again in the second,
                     each time with another size, and "d/" as a prefix on both
  dav-endless-tree   every folder's PROPFIND lists one subfolder, "d/"
  dav-endless-body   a PROPFIND answer whose body never ends
  s3-no-validator    objects with neither ETag nor Last-Modified: small.bin (3 MiB) whose
                     bytes change with every GET (same size), big.bin (17 MiB); DELETE is
                     answered 204 and counted
  dav-store-nothing  a WebDAV server that answers 201 to every PUT and MOVE and keeps
                     nothing: the collection stays empty
  s3-date-only       d.bin (3 MiB) with a Last-Modified of the second the server started
                     and no ETag, whose bytes change with every GET (same size, same date):
                     a rewrite within one second
  s3-store-nothing   an S3 service that answers 200 to every PUT (with the MD5 of what
                     it received as its ETag) and keeps nothing
  s3-store-other     an S3 service that keeps as many bytes as each PUT sent (HEAD says so)
                     but answers an ETag that is not their MD5: other bytes
Each request is counted in --count-file (one line per request). The chosen port is
written to --port-file.
"""
import argparse
import hashlib
import itertools
import os
import re
import socket
import time
from email.utils import formatdate
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

parser = argparse.ArgumentParser()
parser.add_argument("--mode", required=True)
parser.add_argument("--port-file", required=True)
parser.add_argument("--count-file", required=True)
args = parser.parse_args()

OBJECT = bytes(i % 251 for i in range(3 << 20))
# The two versions small.bin alternates between, one per GET.
VERSIONS = [OBJECT, bytes((i * 7 + 3) % 256 for i in range(3 << 20))]
gets = itertools.count()
BIG = 17 << 20
tokens = itertools.count(1)
STARTED = formatdate(time.time(), usegmt=True)
stored = {}  # s3-store-other: path -> the length its PUT sent


def entries(n, start):
    return "".join("<Contents><Key>k%08d</Key><Size>1</Size></Contents>" % (start + i) for i in range(n))


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        super().setup()
        # Headers and body go out as separate writes: without this each answer would
        # wait out the peer's delayed acknowledgement.
        self.request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def count(self):
        with open(args.count_file, "a") as f:
            f.write(self.command + " " + self.path + "\n")

    def fixed(self, status, body, headers=()):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def endless(self, status, head, unit, pause=0.0):
        """A chunked body of `head`, then `unit` again and again until the peer goes."""
        self.send_response(status)
        self.send_header("Content-Type", "application/xml")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        try:
            for piece in itertools.chain([head], itertools.repeat(unit)):
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                self.wfile.flush()
                if pause:
                    time.sleep(pause)
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True

    def do_GET(self):
        self.count()
        mode = args.mode
        if mode == "s3-endless-pages":
            n = next(tokens)
            body = ('<?xml version="1.0"?><ListBucketResult><IsTruncated>true</IsTruncated>'
                    "<NextContinuationToken>t%d</NextContinuationToken>%s</ListBucketResult>" % (n, entries(10, n * 10)))
            return self.fixed(200, body.encode())
        if mode in ("s3-long-keys", "s3-wide-keys"):
            n = next(tokens)
            width, count = (60000, 100) if mode == "s3-long-keys" else (1000, 1000)
            keys = "".join("<Contents><Key>%s</Key><Size>1</Size></Contents>" % ("%08d" % (n * 1000 + i)).ljust(width, "k")
                           for i in range(count))
            body = ('<?xml version="1.0"?><ListBucketResult><IsTruncated>true</IsTruncated>'
                    "<NextContinuationToken>t%d</NextContinuationToken>%s</ListBucketResult>" % (n, keys))
            return self.fixed(200, body.encode())
        if mode == "s3-repeated-keys":
            def key(name, size):
                return "<Contents><Key>%s</Key><Size>%d</Size></Contents>" % (name, size)
            if "continuation-token=" not in self.path:
                body = ("<IsTruncated>true</IsTruncated><NextContinuationToken>t1</NextContinuationToken>" + key("a", 1) +
                        key("b", 2) + key("b", 3) + "<CommonPrefixes><Prefix>d/</Prefix></CommonPrefixes>")
            else:
                body = ("<IsTruncated>false</IsTruncated>" + key("b", 4) + key("c", 5) +
                        "<CommonPrefixes><Prefix>d/</Prefix></CommonPrefixes>")
            return self.fixed(200, ('<?xml version="1.0"?><ListBucketResult>%s</ListBucketResult>' % body).encode())
        if mode == "s3-endless-body":
            return self.endless(200, b'<?xml version="1.0"?><ListBucketResult>', entries(100, 0).encode())
        if mode == "s3-trickle":
            return self.endless(200, b"<", b" ", pause=0.5)
        if mode == "s3-head-lie":
            if "list-type=" in self.path:
                return self.fixed(200, b'<?xml version="1.0"?><ListBucketResult><IsTruncated>false</IsTruncated>'
                                       b"</ListBucketResult>")
            m = re.match(r"bytes=(\d+)-(\d+)", self.headers.get("Range", ""))
            start, end = (int(m.group(1)), int(m.group(2)) + 1) if m else (0, len(OBJECT))
            if start >= len(OBJECT):
                return self.fixed(416, b"")
            end = min(end, len(OBJECT))
            return self.fixed(206, OBJECT[start:end],
                              [("Content-Range", "bytes %d-%d/%d" % (start, end - 1, 10**15)), ("ETag", '"e1"')])
        if mode == "s3-no-validator":
            if "list-type=" in self.path:
                return self.fixed(200, b'<?xml version="1.0"?><ListBucketResult><IsTruncated>false</IsTruncated>'
                                       b"</ListBucketResult>")
            if self.path.endswith("/small.bin"):
                body = VERSIONS[next(gets) % 2]
            elif self.path.endswith("/big.bin"):
                body = bytes(BIG)
            else:
                return self.fixed(404, b"")
            m = re.match(r"bytes=(\d+)-(\d+)", self.headers.get("Range", ""))
            start, end = (int(m.group(1)), int(m.group(2)) + 1) if m else (0, len(body))
            if start >= len(body):
                return self.fixed(416, b"")
            end = min(end, len(body))
            return self.fixed(206 if m else 200, body[start:end],
                              [("Content-Range", "bytes %d-%d/%d" % (start, end - 1, len(body)))] if m else [])
        if mode == "s3-date-only" and self.path.endswith("/d.bin"):
            body = VERSIONS[next(gets) % 2]
            m = re.match(r"bytes=(\d+)-(\d+)", self.headers.get("Range", ""))
            start, end = (int(m.group(1)), int(m.group(2)) + 1) if m else (0, len(body))
            end = min(end, len(body))
            headers = [("Last-Modified", STARTED)]
            if m:
                headers.append(("Content-Range", "bytes %d-%d/%d" % (start, end - 1, len(body))))
            return self.fixed(206 if m else 200, body[start:end], headers)
        if mode in ("s3-store-nothing", "s3-store-other") and "list-type=" in self.path:
            return self.fixed(200, b'<?xml version="1.0"?><ListBucketResult><IsTruncated>false</IsTruncated>'
                                   b"</ListBucketResult>")
        self.fixed(404, b"")

    def body(self):
        """The request's body, whole or chunked."""
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            out = b""
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return out
                out += self.rfile.read(size)
                self.rfile.readline()
        length = int(self.headers.get("Content-Length", "0") or 0)
        return self.rfile.read(length) if length else b""

    def do_PUT(self):
        self.count()
        data = self.body()
        if args.mode == "dav-store-nothing":
            return self.fixed(201, b"")
        if args.mode == "s3-store-nothing":
            return self.fixed(200, b"", [("ETag", '"%s"' % hashlib.md5(data).hexdigest())])
        if args.mode == "s3-store-other":
            stored[self.path.split("?")[0]] = len(data)
            return self.fixed(200, b"", [("ETag", '"%s"' % hashlib.md5(data + b"x").hexdigest())])
        self.fixed(404, b"")

    def do_MOVE(self):
        self.count()
        self.body()
        self.fixed(201 if args.mode == "dav-store-nothing" else 404, b"")

    def do_MKCOL(self):
        self.count()
        self.body()
        self.fixed(405 if args.mode == "dav-store-nothing" else 404, b"")

    def do_DELETE(self):
        self.count()
        self.fixed(204 if args.mode in ("s3-no-validator", "dav-store-nothing", "s3-store-nothing") else 404, b"")

    def do_HEAD(self):
        self.count()
        if args.mode == "s3-no-validator":
            size = {"/small.bin": len(OBJECT), "/big.bin": BIG}.get(self.path[self.path.rfind("/"):])
            if size is None:
                return self.fixed(404, b"")
            self.send_response(200)
            self.send_header("Content-Length", str(size))
            self.end_headers()
            return
        if args.mode == "s3-store-other" and self.path.split("?")[0] in stored:
            self.send_response(200)
            self.send_header("Content-Length", str(stored[self.path.split("?")[0]]))
            self.end_headers()
            return
        if args.mode == "s3-date-only" and self.path.endswith("/d.bin"):
            self.send_response(200)
            self.send_header("Content-Length", str(len(OBJECT)))
            self.send_header("Last-Modified", STARTED)
            self.end_headers()
            return
        if args.mode == "s3-head-lie":
            self.send_response(200)
            self.send_header("Content-Length", str(10**15))
            self.send_header("ETag", '"e1"')
            self.end_headers()
            return
        self.fixed(404, b"")

    def do_PROPFIND(self):
        self.count()
        length = int(self.headers.get("Content-Length", "0") or 0)
        if length:
            self.rfile.read(length)
        if args.mode == "dav-endless-body":
            return self.endless(207, b'<?xml version="1.0"?><D:multistatus xmlns:D="DAV:">',
                                b"<D:response><D:href>/dav/x</D:href></D:response>")
        if args.mode == "dav-store-nothing":
            # Collections only: the root and any folder form; no file is ever there.
            if not self.path.endswith("/"):
                return self.fixed(404, b"")
            body = ('<?xml version="1.0"?><D:multistatus xmlns:D="DAV:">'
                    "<D:response><D:href>%s</D:href><D:propstat><D:prop><D:resourcetype><D:collection/>"
                    "</D:resourcetype></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>"
                    "</D:multistatus>" % self.path)
            return self.fixed(207, body.encode(), [("Content-Type", "application/xml")])
        if args.mode == "dav-endless-tree":
            path = self.path if self.path.endswith("/") else self.path + "/"
            body = ('<?xml version="1.0"?><D:multistatus xmlns:D="DAV:">'
                    "<D:response><D:href>%s</D:href><D:propstat><D:prop><D:resourcetype><D:collection/>"
                    "</D:resourcetype></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>"
                    "<D:response><D:href>%sd/</D:href><D:propstat><D:prop><D:resourcetype><D:collection/>"
                    "</D:resourcetype></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>"
                    "</D:multistatus>" % (path, path))
            return self.fixed(207, body.encode(), [("Content-Type", "application/xml")])
        self.fixed(404, b"")

    def log_message(self, *a):
        pass


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
with open(args.port_file + ".tmp", "w") as f:
    f.write("%d\n" % server.server_address[1])
os.rename(args.port_file + ".tmp", args.port_file)
server.serve_forever()
