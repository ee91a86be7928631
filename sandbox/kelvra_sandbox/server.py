"""Runs the sandbox in the foreground: the media side first, then the HTTP site, until SIGTERM or SIGINT."""
from __future__ import annotations

import asyncio
import json
import logging
import os
import signal
import socket

from aiohttp import web

from .app import build_app
from .context import SandboxContext
from .data_dir import DataDir, load_or_create_secret, new_secret, write_secret_file
from .database import Database
from .faults import FaultRegistry
from .media import MediaService
from .previews import PreviewCache
from .seed import add_default_agent_voice, seed_if_empty

LOOPBACK_HOST = "127.0.0.1"
_SHUTDOWN_TIMEOUT_S = 5.0

log = logging.getLogger(__name__)


def _listening_socket(port: int) -> socket.socket:
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((LOOPBACK_HOST, port))
    listener.listen(128)
    listener.setblocking(False)
    return listener


def _write_state(data_dir: DataDir, state: dict) -> None:
    temporary = data_dir.state_file.with_name(data_dir.state_file.name + ".new")
    temporary.write_text(json.dumps(state), encoding="utf-8")
    os.replace(temporary, data_dir.state_file)


async def serve(data_dir: DataDir, port: int) -> None:
    data_dir.create()
    api_key = load_or_create_secret(data_dir.api_key_file)
    control_token = new_secret()
    write_secret_file(data_dir.control_token_file, control_token)

    stop_requested = asyncio.Event()
    loop = asyncio.get_running_loop()
    for signal_number in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(signal_number, stop_requested.set)

    listener = _listening_socket(port)
    base_url = f"http://{LOOPBACK_HOST}:{listener.getsockname()[1]}/"
    database = Database(data_dir.database)
    media = MediaService(data_dir.media_dir)
    runner: web.AppRunner | None = None
    try:
        seed_if_empty(database, base_url)
        add_default_agent_voice(database)
        await media.start()
        context = SandboxContext(database=database, media=media, base_url=base_url)
        app = build_app(context, api_key=api_key, control_token=control_token,
                        api_key_file_hint=str(data_dir.api_key_file),
                        previews=PreviewCache(data_dir.preview_cache_dir), faults=FaultRegistry())
        runner = web.AppRunner(app, shutdown_timeout=_SHUTDOWN_TIMEOUT_S)
        await runner.setup()
        await web.SockSite(runner, listener).start()
        _write_state(data_dir, {"pid": os.getpid(), "base_url": base_url, "media_url": media.url})
        log.info("sandbox answering at %s, media at %s", base_url, media.url)
        await stop_requested.wait()
        log.info("stopping")
    finally:
        data_dir.state_file.unlink(missing_ok=True)
        if runner is not None:
            await runner.cleanup()
        # Running calls end here and write their outcome, so the database closes last.
        await media.stop()
        database.close()
        listener.close()
