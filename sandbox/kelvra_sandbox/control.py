"""The test-control endpoint: sets and clears faults and what the update feed announces.

Only loopback peers that send the control token (a secret of its own, made at
each start and kept in the data folder's file "control-token") in the header
X-Control-Token are served.

    POST   /_control/faults       add a fault, body:
        {"path": "/list-agents" or "/get-agent/*",   request path as sent, "*" = any rest
         "kind": "latency" | "status" | "not_json" | "drop" | "hang",
         "method": "GET" (optional, any method when absent),
         "latency_ms": 0, "status": 500 (200 for not_json and drop),
         "body": text (optional), "content_type": "application/json",
         "sticky": false (true: applies until cleared; false: applies once)}
    GET    /_control/faults       the faults in force
    DELETE /_control/faults       clears them all
    PUT    /_control/update-feed  {"version": "1.2.0", "release_notes": "..."}
    POST   /_control/agents-vanish  every running call's agent leaves its room at
                                    once, as a crashed agent would: the room stays
                                    open for the caller
    PUT    /_control/agents       {"stay_away": true}: calls created from now on get
                                    no agent in their room (false: they do again)
    PUT    /_control/agent        {"reply_delay_ms": 4000, "reply_pause_ms": 3000}: the
                                    agents of calls created from now on wait that long
                                    (0 to 60000 ms) before each reply to the caller, and
                                    leave the pause (0 to 60000 ms, 0 when absent)
                                    between the sentences of each reply; answers the
                                    setting
"""
from __future__ import annotations

import hmac
import ipaddress

from aiohttp import web

from .context import CONTEXT
from .errors import ApiError
from .faults import KINDS, Fault, FaultRegistry
from .public_pages import UPDATE_FEED
from .request_body import BodyError, Field, boolean, integer, read_json_body, text

TOKEN_HEADER = "X-Control-Token"
FAULTS = web.AppKey("faults", FaultRegistry)
CONTROL_TOKEN = web.AppKey("control_token", str)

routes = web.RouteTableDef()

FAULT_FIELDS = (
    Field("path", text, True),
    Field("kind", text, True),
    Field("method", text),
    Field("latency_ms", integer),
    Field("status", integer),
    Field("body", text),
    Field("content_type", text),
    Field("location", text),
    Field("sticky", boolean),
)
FEED_FIELDS = (Field("version", text, True), Field("release_notes", text))
AGENT_FIELDS = (Field("stay_away", boolean, True),)
AGENT_BEHAVIOUR_FIELDS = (Field("reply_delay_ms", integer, True), Field("reply_pause_ms", integer))
MAX_REPLY_DELAY_MS = 60_000


def authorize(request: web.Request) -> None:
    peer = request.remote or ""
    try:
        address = ipaddress.ip_address(peer)
    except ValueError:
        address = None
    if isinstance(address, ipaddress.IPv6Address) and address.ipv4_mapped is not None:
        address = address.ipv4_mapped
    if address is None or not address.is_loopback:
        raise ApiError(403, "the control endpoint serves loopback peers only")
    sent = request.headers.get(TOKEN_HEADER, "").encode("utf-8", "surrogateescape")
    if not hmac.compare_digest(sent, request.app[CONTROL_TOKEN].encode("utf-8")):
        raise ApiError(401, f"missing or wrong {TOKEN_HEADER}")


def _fault_from(fields: dict) -> Fault:
    if fields["kind"] not in KINDS:
        raise ApiError(422, f"kind must be one of {', '.join(KINDS)}")
    if fields.get("latency_ms", 0) < 0:
        raise ApiError(422, "latency_ms must not be negative")
    if not 100 <= fields.get("status", 200) <= 599:
        raise ApiError(422, "status must be from 100 to 599")
    path = fields["path"] if fields["path"].startswith("/") else "/" + fields["path"]
    return Fault(**{**fields, "path": path})


@routes.get("/_control/faults")
async def list_faults(request: web.Request) -> web.Response:
    authorize(request)
    return web.json_response(request.app[FAULTS].describe())


@routes.post("/_control/faults")
async def add_fault(request: web.Request) -> web.Response:
    authorize(request)
    fault = _fault_from(await read_json_body(request, FAULT_FIELDS))
    request.app[FAULTS].add(fault)
    return web.json_response(fault.describe(), status=201)


@routes.delete("/_control/faults")
async def clear_faults(request: web.Request) -> web.Response:
    authorize(request)
    request.app[FAULTS].clear()
    return web.Response(status=204)


@routes.put("/_control/update-feed")
async def set_update_feed(request: web.Request) -> web.Response:
    authorize(request)
    fields = await read_json_body(request, FEED_FIELDS)
    feed = request.app[UPDATE_FEED]
    feed.version = fields["version"]
    feed.release_notes = fields.get("release_notes", feed.release_notes)
    return web.Response(status=204)


@routes.post("/_control/agents-vanish")
async def agents_vanish(request: web.Request) -> web.Response:
    authorize(request)
    vanished = request.app[CONTEXT].media.vanish_agents()
    return web.json_response({"vanished": vanished})


@routes.put("/_control/agents")
async def set_agents(request: web.Request) -> web.Response:
    authorize(request)
    fields = await read_json_body(request, AGENT_FIELDS)
    request.app[CONTEXT].media.agents_stay_away = fields["stay_away"]
    return web.Response(status=204)


@routes.put("/_control/agent")
async def set_agent_behaviour(request: web.Request) -> web.Response:
    authorize(request)
    try:
        fields = await read_json_body(request, AGENT_BEHAVIOUR_FIELDS)
    except BodyError as error:
        raise ApiError(400, error.message) from None
    behaviour = {"reply_delay_ms": fields["reply_delay_ms"], "reply_pause_ms": fields.get("reply_pause_ms") or 0}
    for name, value in behaviour.items():
        if not 0 <= value <= MAX_REPLY_DELAY_MS:
            raise ApiError(400, f"{name} must be from 0 to {MAX_REPLY_DELAY_MS}")
    media = request.app[CONTEXT].media
    media.reply_delay_ms, media.reply_pause_ms = behaviour["reply_delay_ms"], behaviour["reply_pause_ms"]
    return web.json_response(behaviour)
