"""MediaService: the sandbox's LiveKit server and the agents of its web calls."""
from __future__ import annotations

import asyncio
import dataclasses
import datetime
import logging
import pathlib
import socket
from typing import Awaitable, Callable

from livekit import api

from .call_agent import AGENT_IDENTITY, CallAgent
from .credentials import ApiCredentials, load_or_create_credentials
from .recognizer import SharedRecognizer
from .records import CallOutcome, CallSetup
from .server_config import LOOPBACK_HOST, loopback_server_config, write_server_config
from .server_process import (LiveKitServerProcess, livekit_server_binary, remember_ports, remembered_ports,
                             reusable_port)
from ..recordings import recording_path

KEY_FILE_NAME = "livekit-keys.yaml"
CONFIG_FILE_NAME = "livekit-server.yaml"
LOG_FILE_NAME = "livekit-server.log"
PORTS_FILE_NAME = "livekit-ports.json"
RECORDINGS_FOLDER = "recordings"
_CALLER_TOKEN_TTL = datetime.timedelta(hours=1)
_AGENT_TOKEN_MARGIN = datetime.timedelta(minutes=5)

log = logging.getLogger(__name__)


class MediaService:
    def __init__(self, data_dir: pathlib.Path, http_port: int = 0, udp_port: int = 0) -> None:
        self._data_dir = pathlib.Path(data_dir)
        self._requested_http_port = http_port
        self._requested_udp_port = udp_port
        self._http_port = 0
        self._credentials: ApiCredentials | None = None
        self._server: LiveKitServerProcess | None = None
        self._api: api.LiveKitAPI | None = None
        self._calls: dict[asyncio.Task, CallAgent] = {}
        # One speech recognition model for every call of the process.
        self._recognizer = SharedRecognizer()
        # Fault injection: new calls' rooms get no agent.
        self.agents_stay_away = False
        # What the agents of calls created from now on wait before each reply.
        self.reply_delay_ms = 0
        # The silence they leave between the sentences of each reply.
        self.reply_pause_ms = 0

    async def start(self) -> None:
        self._data_dir.mkdir(mode=0o700, parents=True, exist_ok=True)
        self._credentials = load_or_create_credentials(self._data_dir / KEY_FILE_NAME)
        remembered = remembered_ports(self._data_dir / PORTS_FILE_NAME)
        self._http_port = self._requested_http_port or reusable_port(remembered.get("http"), socket.SOCK_STREAM)
        udp_port = self._requested_udp_port or reusable_port(remembered.get("udp"), socket.SOCK_DGRAM)
        config_file = self._data_dir / CONFIG_FILE_NAME
        # The key file is named relative to the server's working directory, the
        # data folder: the server expands environment variables in that path.
        write_server_config(config_file, loopback_server_config(
            http_port=self._http_port, udp_port=udp_port, key_file_name=KEY_FILE_NAME))
        self._server = LiveKitServerProcess(
            binary=livekit_server_binary(), config_file=config_file, work_dir=self._data_dir,
            log_file=self._data_dir / LOG_FILE_NAME, http_port=self._http_port)
        await self._server.start()
        self._recognizer.start()
        # The next start in this data folder answers at the same address, so a
        # client that kept it (an open window) still reaches its calls.
        remember_ports(self._data_dir / PORTS_FILE_NAME, http=self._http_port, udp=udp_port)
        self._api = api.LiveKitAPI(f"http://{LOOPBACK_HOST}:{self._http_port}",
                                   self._credentials.key, self._credentials.secret, failover=False)

    async def stop(self) -> None:
        for agent in self._calls.values():
            agent.end()
        await asyncio.gather(*self._calls, return_exceptions=True)
        if self._api is not None:
            await self._api.aclose()
            self._api = None
        if self._server is not None:
            await self._server.stop()
            self._server = None

    def vanish_agents(self) -> int:
        """Makes every running call's agent leave its room without closing it; answers how many."""
        for agent in self._calls.values():
            agent.vanish()
        return len(self._calls)

    @property
    def recordings_dir(self) -> pathlib.Path:
        """Where finished calls' recordings are kept, one WAV file per call."""
        return self._data_dir / RECORDINGS_FOLDER

    @property
    def url(self) -> str:
        return f"ws://{LOOPBACK_HOST}:{self._http_port}"

    def caller_token(self, room: str, identity: str) -> str:
        if identity == AGENT_IDENTITY:
            raise ValueError(f"the identity {AGENT_IDENTITY!r} belongs to the call's agent")
        grants = api.VideoGrants(room_join=True, room=room, can_publish=True, can_subscribe=True,
                                 can_publish_data=True, can_publish_sources=["microphone"])
        return self._token(identity, grants, _CALLER_TOKEN_TTL, kind="standard")

    async def start_call(self, setup: CallSetup, on_finished: Callable[[CallOutcome], Awaitable[None]]) -> str:
        if self._api is None:
            raise RuntimeError("MediaService is not running")
        room = setup.call_id
        await self._api.room.create_room(api.CreateRoomRequest(name=room))
        if self.agents_stay_away:
            return room
        grants = api.VideoGrants(room_join=True, room=room, can_publish=True, can_subscribe=True,
                                 can_publish_data=True)
        ttl = datetime.timedelta(seconds=setup.max_duration_s) + _AGENT_TOKEN_MARGIN
        setup = dataclasses.replace(setup, reply_delay_ms=self.reply_delay_ms, reply_pause_ms=self.reply_pause_ms)
        agent = CallAgent(setup, url=self.url, token=self._token(AGENT_IDENTITY, grants, ttl, kind="agent"),
                          recognizer=self._recognizer)
        task = asyncio.create_task(self._run_call(room, agent, on_finished), name=f"call {setup.call_id}")
        self._calls[task] = agent
        task.add_done_callback(lambda finished: self._calls.pop(finished, None))
        return room

    async def _run_call(self, room: str, agent: CallAgent,
                        on_finished: Callable[[CallOutcome], Awaitable[None]]) -> None:
        outcome = await agent.run()
        if outcome.recording_wav:
            path = recording_path(self.recordings_dir, room)
            if path is not None:
                try:
                    self.recordings_dir.mkdir(mode=0o700, exist_ok=True)
                    path.write_bytes(outcome.recording_wav)
                except OSError as error:
                    log.warning("could not keep the recording of call %s: %s", room, error)
        try:
            # Ends the call for the caller too, when the agent ended it; a
            # vanished agent, like a crashed one, leaves the room open.
            if not agent.vanished:
                await self._api.room.delete_room(api.DeleteRoomRequest(room=room))
        except Exception as error:  # the room may already be gone
            log.info("could not delete room %s: %s", room, error)
        try:
            await on_finished(outcome)
        except Exception:
            log.exception("on_finished failed for room %s", room)

    def _token(self, identity: str, grants: api.VideoGrants, ttl: datetime.timedelta, *, kind: str) -> str:
        if self._credentials is None:
            raise RuntimeError("MediaService is not running")
        return (api.AccessToken(self._credentials.key, self._credentials.secret)
                .with_identity(identity).with_kind(kind).with_grants(grants).with_ttl(ttl).to_jwt())
