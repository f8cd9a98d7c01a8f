#!/usr/bin/env python3
"""A TCP relay on loopback whose path can be frozen or cut, for hand runs of the real-time path.

    path_proxy.py --listen 127.0.0.1:9443 --target 127.0.0.1:8443 --control FILE

FILE holds one word, read every 100 ms:
  run     relay bytes both ways (the default when the file is missing or empty)
  freeze  carry nothing more either way and keep every socket open: no FIN, no RST; new
          connections are accepted and held, not relayed
  cut     close every connection and refuse to relay new ones (each is closed at once)
Going back to "run" resumes what a freeze held, byte for byte. Loopback addresses only.
"""
import argparse
import asyncio
import ipaddress
import os
import sys
import time


def log(*parts):
    print(time.strftime("%H:%M:%S"), "path_proxy:", *parts, flush=True)


class Pipe:
    """One client connection and its upstream connection."""

    def __init__(self, proxy, reader, writer, number):
        self.proxy = proxy
        self.client = (reader, writer)
        self.upstream = None
        self.number = number
        self.tasks = []
        self.closed = False

    async def start(self):
        await self.proxy.running.wait()
        if self.closed:
            return
        try:
            up_r, up_w = await asyncio.open_connection(*self.proxy.target)
        except OSError as e:
            log(f"#{self.number} upstream refused: {e}")
            self.close()
            return
        self.upstream = (up_r, up_w)
        self.tasks = [asyncio.create_task(self.relay(self.client[0], up_w, "up")),
                      asyncio.create_task(self.relay(up_r, self.client[1], "down"))]

    async def relay(self, reader, writer, direction):
        try:
            while True:
                # A freeze stops here before reading: the kernel buffers fill and the peer's
                # writes stall, as on a path that dropped every packet.
                await self.proxy.running.wait()
                data = await reader.read(65536)
                if not data:
                    break
                await self.proxy.running.wait()
                if self.closed:
                    return
                writer.write(data)
                await writer.drain()
        except (OSError, asyncio.IncompleteReadError):
            pass
        self.close()

    def close(self):
        if self.closed:
            return
        self.closed = True
        for _, w in filter(None, [self.client, self.upstream]):
            try:
                w.close()
            except OSError:
                pass
        for t in self.tasks:
            if t is not asyncio.current_task():
                t.cancel()
        self.proxy.pipes.discard(self)
        log(f"#{self.number} closed")


class Proxy:
    def __init__(self, target, control):
        self.target = target
        self.control = control
        self.mode = "run"
        self.running = asyncio.Event()
        self.running.set()
        self.pipes = set()
        self.count = 0

    async def accept(self, reader, writer):
        self.count += 1
        pipe = Pipe(self, reader, writer, self.count)
        if self.mode == "cut":
            log(f"#{pipe.number} refused (cut)")
            writer.close()
            return
        self.pipes.add(pipe)
        log(f"#{pipe.number} accepted" + (" and held (frozen)" if self.mode == "freeze" else ""))
        await pipe.start()

    def read_mode(self):
        try:
            with open(self.control) as f:
                word = f.read().strip() or "run"
        except FileNotFoundError:
            word = "run"
        return word if word in ("run", "freeze", "cut") else self.mode

    async def watch(self):
        while True:
            mode = self.read_mode()
            if mode != self.mode:
                log(f"mode {self.mode} -> {mode} ({len(self.pipes)} connections)")
                self.mode = mode
                if mode == "run":
                    self.running.set()
                else:
                    self.running.clear()
                if mode == "cut":
                    for pipe in list(self.pipes):
                        pipe.close()
            await asyncio.sleep(0.1)


def address(text):
    host, _, port = text.rpartition(":")
    if not ipaddress.ip_address(host.strip("[]")).is_loopback:
        sys.exit(f"path_proxy: {host} is not a loopback address")
    return host.strip("[]"), int(port)


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--listen", required=True, type=address)
    parser.add_argument("--target", required=True, type=address)
    parser.add_argument("--control", required=True)
    args = parser.parse_args()
    proxy = Proxy(args.target, args.control)
    server = await asyncio.start_server(proxy.accept, *args.listen)
    log(f"listening on {args.listen[0]}:{args.listen[1]}, relaying to {args.target[0]}:{args.target[1]}")
    async with server:
        await asyncio.gather(server.serve_forever(), proxy.watch())


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        pass
