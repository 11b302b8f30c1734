#!/usr/bin/env python3
"""An SFTP (version 3) server on stdin/stdout with one folder that never ends.

Run by sshd as the "sftp" subsystem. It answers just enough for a client to connect
and list: INIT, REALPATH, STAT/LSTAT/FSTAT, OPENDIR, READDIR, CLOSE. Every folder whose
last segment is "endless" answers each READDIR with 1000 names never sent before and
never the end; any other folder holds a file "f" and a folder "endless". Everything
else is refused as unsupported.
"""
import struct
import sys

INIT, VERSION = 1, 2
CLOSE, LSTAT, FSTAT, OPENDIR, READDIR, REALPATH, STAT = 4, 7, 8, 11, 12, 16, 17
STATUS, HANDLE, NAME, ATTRS = 101, 102, 104, 105
OK, EOF, FAILURE, UNSUPPORTED = 0, 1, 4, 8
SIZE, PERMISSIONS = 0x1, 0x4
PER_ANSWER = 1000

stdin = sys.stdin.buffer
stdout = sys.stdout.buffer


def read_exact(n):
    data = b""
    while len(data) < n:
        piece = stdin.read(n - len(data))
        if not piece:
            sys.exit(0)
        data += piece
    return data


def string(b):
    return struct.pack(">I", len(b)) + b


def attrs(folder, size=1):
    mode = 0o040755 if folder else 0o100644
    return struct.pack(">IQI", SIZE | PERMISSIONS, size, mode)


def send(kind, body):
    stdout.write(struct.pack(">IB", len(body) + 1, kind) + body)
    stdout.flush()


def status(rid, code):
    send(STATUS, struct.pack(">II", rid, code) + string(b"") + string(b""))


def names(rid, items):
    body = struct.pack(">II", rid, len(items))
    for name, folder in items:
        # The long name in "ls -l" form: the client takes owner and group from it.
        longname = (b"drwxr-xr-x" if folder else b"-rw-r--r--") + b" 1 owner group 1 Jan  1 00:00 " + name
        body += string(name) + string(longname) + attrs(folder)
    send(NAME, body)


def main():
    handles = {}  # handle -> [path, listed already]
    counter = 0
    while True:
        (length,) = struct.unpack(">I", read_exact(4))
        packet = read_exact(length)
        kind = packet[0]
        if kind == INIT:
            send(VERSION, struct.pack(">I", 3))
            continue
        (rid,) = struct.unpack(">I", packet[1:5])
        rest = packet[5:]

        def arg():
            (n,) = struct.unpack(">I", rest[:4])
            return rest[4 : 4 + n]

        if kind == REALPATH:
            path = arg()
            names(rid, [(b"/" if path in (b"", b".") else path, True)])
        elif kind in (STAT, LSTAT, FSTAT):
            send(ATTRS, struct.pack(">I", rid) + attrs(True))
        elif kind == OPENDIR:
            handle = b"h%d" % len(handles)
            handles[handle] = [arg(), False]
            send(HANDLE, struct.pack(">I", rid) + string(handle))
        elif kind == READDIR:
            entry = handles.get(arg())
            if entry is None:
                status(rid, FAILURE)
            elif entry[0].rstrip(b"/").endswith(b"endless"):
                batch = [(b"n%09d" % (counter + i), False) for i in range(PER_ANSWER)]
                counter += PER_ANSWER
                names(rid, batch)
            elif entry[1]:
                status(rid, EOF)
            else:
                entry[1] = True
                names(rid, [(b"f", False), (b"endless", True)])
        elif kind == CLOSE:
            handles.pop(arg(), None)
            status(rid, OK)
        else:
            status(rid, UNSUPPORTED)


if __name__ == "__main__":
    main()
