"""Fault injection for tests: per path, slow answers, chosen failures, broken bodies,
dropped connections and requests that are never answered.

A fault names a request path as it arrives on the wire (percent-encoded, without
the query); a trailing "*" makes it match every path that starts with the rest.
The newest matching fault applies. A fault applies once unless it is sticky.
"""
from __future__ import annotations

import asyncio
import contextlib
from dataclasses import asdict, dataclass

from aiohttp import web

KINDS = ("latency", "status", "not_json", "drop", "hang")
_DEFAULT_BODIES = {"status": "{}", "not_json": "<html><body>not JSON</body></html>", "drop": '[{"agent_id": "'}
_DROP_DECLARED_EXTRA = 4096
_HANG_POLL_S = 0.05


@dataclass(frozen=True)
class Fault:
    path: str
    kind: str
    method: str | None = None
    latency_ms: int = 0
    status: int | None = None
    body: str | None = None
    content_type: str = "application/json"
    location: str | None = None  # a redirect's target, sent as the Location header
    sticky: bool = False

    def matches(self, method: str, raw_path: str) -> bool:
        if self.method is not None and self.method.upper() != method:
            return False
        if self.path.endswith("*"):
            return raw_path.startswith(self.path[:-1])
        return raw_path == self.path

    @property
    def response_status(self) -> int:
        if self.status is not None:
            return self.status
        return 500 if self.kind == "status" else 200

    @property
    def body_bytes(self) -> bytes:
        body = _DEFAULT_BODIES.get(self.kind, "") if self.body is None else self.body
        return body.encode("utf-8")

    def describe(self) -> dict:
        return asdict(self)


class FaultRegistry:
    def __init__(self) -> None:
        self._faults: list[Fault] = []
        self._shutting_down = asyncio.Event()

    def add(self, fault: Fault) -> None:
        self._faults.append(fault)

    def clear(self) -> None:
        self._faults.clear()

    def describe(self) -> list[dict]:
        return [fault.describe() for fault in self._faults]

    def take(self, method: str, raw_path: str) -> Fault | None:
        for fault in reversed(self._faults):
            if fault.matches(method, raw_path):
                if not fault.sticky:
                    self._faults.remove(fault)
                return fault
        return None

    def shut_down(self) -> None:
        """Releases requests that are being delayed or held unanswered."""
        self._shutting_down.set()

    async def pause(self, seconds: float) -> None:
        with contextlib.suppress(asyncio.TimeoutError):
            await asyncio.wait_for(self._shutting_down.wait(), seconds)

    async def hold_until_client_leaves(self, request: web.Request) -> None:
        while not self._shutting_down.is_set():
            transport = request.transport
            if transport is None or transport.is_closing():
                return
            await self.pause(_HANG_POLL_S)

    def middleware(self):
        @web.middleware
        async def inject(request: web.Request, handler) -> web.StreamResponse:
            if request.rel_url.raw_path.startswith("/_control/"):
                return await handler(request)
            fault = self.take(request.method, request.rel_url.raw_path)
            if fault is None:
                return await handler(request)
            if fault.latency_ms:
                await self.pause(fault.latency_ms / 1000)
            if fault.kind == "latency":
                return await handler(request)
            if fault.kind in ("status", "not_json"):
                headers = {"Content-Type": fault.content_type}
                if fault.location is not None:
                    headers["Location"] = fault.location
                return web.Response(status=fault.response_status, body=fault.body_bytes, headers=headers)
            if fault.kind == "drop":
                return await _drop_mid_response(request, fault)
            await self.hold_until_client_leaves(request)
            return _abandon(request)

        return inject


async def _drop_mid_response(request: web.Request, fault: Fault) -> web.StreamResponse:
    body = fault.body_bytes
    response = web.StreamResponse(status=fault.response_status, headers={"Content-Type": fault.content_type})
    response.content_length = len(body) + _DROP_DECLARED_EXTRA
    await response.prepare(request)
    await response.write(body)
    return _abandon(request)


def _abandon(request: web.Request) -> web.StreamResponse:
    """Cuts the connection. Cancelling the handler is how aiohttp learns that a
    client went away mid-request: it then sends nothing more and logs nothing."""
    if request.transport is not None:
        request.transport.abort()
    raise asyncio.CancelledError
