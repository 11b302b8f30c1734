#!/usr/bin/python3
# An SFTP server whose plain rename replaces an existing target, as some servers' does:
# OpenSSH's sftp-server behind a filter that sends every SSH_FXP_RENAME on as the
# replacing "posix-rename@openssh.com". Only what the client sends passes through here;
# the server answers the client directly.
#
#   sftp_replacing_rename.py <sftp-server> [its arguments...]
import struct
import subprocess
import sys

FXP_RENAME = 18
FXP_EXTENDED = 200
POSIX_RENAME = b"posix-rename@openssh.com"


def read_exactly(source, n):
    out = b""
    while len(out) < n:
        chunk = source.read(n - len(out))
        if not chunk:
            return None
        out += chunk
    return out


def main():
    server = subprocess.Popen(sys.argv[1:], stdin=subprocess.PIPE)
    source = sys.stdin.buffer
    while True:
        head = read_exactly(source, 4)
        if head is None:
            break
        body = read_exactly(source, struct.unpack(">I", head)[0])
        if body is None:
            break
        # RENAME: type, id, old path, new path. The extension's request: type, id, its
        # name, then the same two paths.
        if body[0] == FXP_RENAME:
            body = bytes([FXP_EXTENDED]) + body[1:5] + struct.pack(">I", len(POSIX_RENAME)) + POSIX_RENAME + body[5:]
        server.stdin.write(struct.pack(">I", len(body)) + body)
        server.stdin.flush()
    server.stdin.close()
    sys.exit(server.wait())


if __name__ == "__main__":
    main()
