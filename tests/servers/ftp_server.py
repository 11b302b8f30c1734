"""An FTP server with MLSD for the storage suites, on 127.0.0.1 and a port of the system's
choice (the suites use vsftpd for everything else).

--tls: explicit TLS required on the control and the data channel (else plain FTP only);
--no-mlsd: the server does not know MLSD or MLST; --endless-listing: every MLSD answer
goes on for ever (a hostile server); --keep-half: every upload keeps only the first half
of its bytes, though its transfer is answered complete; --size-lie N: SIZE answers "213 N"
for every file; --size-folders: SIZE answers "213 4096" for a folder too. Every command the server receives is
appended to --log, and the chosen port is written to --port-file.
"""
import argparse
import os

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, TLS_DTPHandler, TLS_FTPHandler
from pyftpdlib.servers import FTPServer

parser = argparse.ArgumentParser()
parser.add_argument("--root", required=True)
parser.add_argument("--user", required=True)
parser.add_argument("--password", required=True)
parser.add_argument("--port-file", required=True)
parser.add_argument("--log", required=True)
parser.add_argument("--tls", action="store_true")
parser.add_argument("--cert")
parser.add_argument("--key")
parser.add_argument("--no-mlsd", action="store_true")
parser.add_argument("--endless-listing", action="store_true")
parser.add_argument("--keep-half", action="store_true")
parser.add_argument("--size-lie")
parser.add_argument("--size-folders", action="store_true")
args = parser.parse_args()

base = TLS_FTPHandler if args.tls else FTPHandler


class Handler(base):
    def pre_process_command(self, line, cmd, arg):
        with open(args.log, "a") as log:
            log.write(line + "\n" if cmd != "PASS" else "PASS ******\n")
        return super().pre_process_command(line, cmd, arg)


class DataHandler(TLS_DTPHandler):
    # pyftpdlib takes bytes arriving on a data connection before the transfer command
    # for a hang-up and drops the connection. A client may rightly open the data channel's
    # TLS handshake as soon as it has connected (libcurl does), and servers in common use
    # accept that; so do we, while the handshake is under way.
    def readable(self):
        if self._ssl_accepting:
            return True
        return super().readable()


Handler.proto_cmds = dict(base.proto_cmds)
if args.no_mlsd:
    Handler.proto_cmds.pop("MLSD", None)
    Handler.proto_cmds.pop("MLST", None)
if args.tls:
    Handler.certfile = args.cert
    Handler.keyfile = args.key
    Handler.tls_control_required = True
    Handler.tls_data_required = True
    Handler.dtp_handler = DataHandler
if args.endless_listing:
    class Endless:
        def more(self):
            return b"type=file;size=1;modify=20240101000000; f\r\n" * 2000

    def endless_mlsd(self, path):
        self.push_dtp_data(Endless(), isproducer=True, cmd="MLSD")

    Handler.ftp_MLSD = endless_mlsd
if args.keep_half:
    def keep_half(self, file):
        os.truncate(file, os.path.getsize(file) // 2)

    Handler.on_file_received = keep_half
if args.size_lie is not None or args.size_folders:
    honest_size = Handler.ftp_SIZE

    def lying_size(self, path):
        if args.size_folders and self.fs.isdir(path):
            return self.respond("213 4096")
        if args.size_lie is not None and self.fs.isfile(path):
            return self.respond("213 " + args.size_lie)
        return honest_size(self, path)

    Handler.ftp_SIZE = lying_size
authorizer = DummyAuthorizer()
authorizer.add_user(args.user, args.password, args.root, perm="elradfmwMT")
Handler.authorizer = authorizer
Handler.passive_ports = None
Handler.use_gmt_times = True

server = FTPServer(("127.0.0.1", 0), Handler)
with open(args.port_file + ".tmp", "w") as f:
    f.write("%d\n" % server.socket.getsockname()[1])
os.rename(args.port_file + ".tmp", args.port_file)
server.serve_forever()
