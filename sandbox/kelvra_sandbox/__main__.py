"""Command line of the sandbox: serve (foreground), start, stop, reset and seed-scale."""
from __future__ import annotations

import argparse
import asyncio
import logging
import pathlib
import shutil
import sys
import time
import urllib.parse
from collections import deque

from .data_dir import DataDir, default_data_dir
from .processes import (StartError, exclusive, running_server_pid, running_server_state, start_server,
                        stop_server)

_LOG_TAIL_LINES = 20


def _port(text: str) -> int:
    port = int(text)
    if not 0 <= port <= 65535:
        raise argparse.ArgumentTypeError("a port is from 0 to 65535")
    return port


def _positive(text: str) -> int:
    count = int(text)
    if count < 1:
        raise argparse.ArgumentTypeError("must be at least 1")
    return count


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(prog="sandbox", description="Local stand-in for the Kelvra platform.")
    commands = parser.add_subparsers(dest="command", required=True)

    def command(name: str, help_text: str) -> argparse.ArgumentParser:
        sub = commands.add_parser(name, help=help_text)
        sub.add_argument("--data", type=pathlib.Path, default=default_data_dir(),
                         help="data folder (default: %(default)s)")
        return sub

    command("serve", "run in the foreground").add_argument("--port", type=_port, default=0)
    command("start", "start in the background and print export lines of KELVRA_* for the shell").add_argument(
        "--port", type=_port, default=0, help="REST port (default: a free one)")
    command("stop", "stop the background sandbox")
    command("reset", "start afresh: forget all records (the API key stays)")
    scale = command("seed-scale", "add N agents, N LLM configurations, N calls (the newest with 500 transcript "
                    "entries) and N voices")
    scale.add_argument("count", type=_positive)
    scale.add_argument("--agents-only", action="store_true",
                       help="add only N agents, on the stored LLM configurations and voices")
    return parser


def _log_tail(data_dir: DataDir) -> str:
    try:
        with data_dir.log_file.open(encoding="utf-8", errors="replace") as log:
            return "".join(deque(log, _LOG_TAIL_LINES))
    except FileNotFoundError:
        return ""


def _start(data_dir: DataDir, port: int) -> int:
    try:
        sys.stdout.write(start_server(data_dir, port))
    except StartError as error:
        print(f"sandbox: {error}; the end of {data_dir.log_file}:\n{_log_tail(data_dir)}", file=sys.stderr)
        return 1
    return 0


def _reset(data_dir: DataDir) -> int:
    """Forgets all records; a running sandbox comes back on the same port."""
    was_running = running_server_pid(data_dir) is not None
    state = running_server_state(data_dir)
    stop_server(data_dir)
    for path in data_dir.database_files():
        path.unlink(missing_ok=True)
    shutil.rmtree(data_dir.preview_cache_dir, ignore_errors=True)
    print(f"sandbox: data in {data_dir.root} reset", file=sys.stderr)
    if not was_running:
        return 0
    return _start(data_dir, urllib.parse.urlsplit(state["base_url"]).port if state else 0)


def _seed_scale(data_dir: DataDir, count: int, agents_only: bool) -> int:
    from .database import Database
    from .scale import NotSeededError, seed_scale

    if not data_dir.database.exists():
        print(f"sandbox: no data in {data_dir.root}: run scripts/sandbox start once first", file=sys.stderr)
        return 1
    began = time.monotonic()
    store = Database(data_dir.database)
    try:
        seed_scale(store, count, agents_only)
    except NotSeededError as error:
        print(f"sandbox: {error}", file=sys.stderr)
        return 1
    finally:
        store.close()
    what = "agents" if agents_only else "agents, LLM configurations, calls and voices"
    print(f"sandbox: added {count} {what} in {time.monotonic() - began:.2f} s", file=sys.stderr)
    return 0


def _serve(data_dir: DataDir, port: int) -> int:
    from .server import serve

    logging.basicConfig(level=logging.INFO, stream=sys.stderr,
                        format="%(asctime)s %(levelname)s %(name)s: %(message)s")
    asyncio.run(serve(data_dir, port))
    return 0


def main(argv: list[str] | None = None) -> int:
    arguments = _parser().parse_args(argv)
    data_dir = DataDir(arguments.data.expanduser().absolute())
    if arguments.command == "serve":
        return _serve(data_dir, arguments.port)
    if arguments.command == "seed-scale":
        return _seed_scale(data_dir, arguments.count, arguments.agents_only)
    if arguments.command == "stop" and not data_dir.root.exists():
        print("sandbox: not running", file=sys.stderr)
        return 0
    with exclusive(data_dir):
        if arguments.command == "start":
            return _start(data_dir, arguments.port)
        if arguments.command == "reset":
            return _reset(data_dir)
        if not stop_server(data_dir):
            print("sandbox: not running", file=sys.stderr)
        return 0


if __name__ == "__main__":
    sys.exit(main())
