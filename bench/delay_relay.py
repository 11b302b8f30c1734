#!/usr/bin/env python3
"""A TCP relay on loopback that adds latency, for benchmarks where netem is missing.

    delay_relay.py PORT_FILE TARGET_PORT ONE_WAY_MS

Listens on a free port of 127.0.0.1 (written to PORT_FILE once listening) and forwards
every connection to 127.0.0.1:TARGET_PORT. Each chunk is held for ONE_WAY_MS from its
arrival before it is sent on, in both directions, so a round trip gains twice that.
A timestamped queue per direction keeps the chunks in flight: the delay adds latency
without capping throughput (up to the queue's bound, which pushes back on the sender).
"""
import os
import queue
import socket
import sys
import threading
import time

CHUNK = 256 * 1024
QUEUE_CHUNKS = 1024  # at most 256 MiB held per direction


def pump(src, dst, delay):
    held = queue.Queue(QUEUE_CHUNKS)

    def receive():
        try:
            while True:
                data = src.recv(CHUNK)
                held.put((time.monotonic() + delay, data))
                if not data:
                    return
        except OSError:
            held.put((time.monotonic(), b""))

    def send():
        try:
            while True:
                due, data = held.get()
                wait = due - time.monotonic()
                if wait > 0:
                    time.sleep(wait)
                if not data:
                    dst.shutdown(socket.SHUT_WR)
                    return
                dst.sendall(data)
        except OSError:
            pass

    threading.Thread(target=receive, daemon=True).start()
    sender = threading.Thread(target=send, daemon=True)
    sender.start()
    return sender


def serve(client, target_port, delay):
    try:
        server = socket.create_connection(("127.0.0.1", target_port))
    except OSError:
        client.close()
        return
    for s in (client, server):
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    senders = [pump(client, server, delay), pump(server, client, delay)]
    for t in senders:
        t.join()
    client.close()
    server.close()


def main():
    port_file, target_port, one_way_ms = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    with open(port_file + ".tmp", "w") as f:
        f.write(str(listener.getsockname()[1]))
    os.rename(port_file + ".tmp", port_file)
    while True:
        client, _ = listener.accept()
        threading.Thread(target=serve, args=(client, target_port, one_way_ms / 1000), daemon=True).start()


if __name__ == "__main__":
    main()
