"""Call history and calls without media: get-call, list-calls, create-phone-call, register-call."""
from __future__ import annotations

import json
import re

from aiohttp import web
from multidict import MultiDictProxy

from .. import database
from ..clock import now_ms
from ..context import context_of
from ..database import CallQuery
from ..errors import ApiError, not_found
from ..identifiers import new_id
from ..request_body import Field, integer, read_json_body, text, text_map

routes = web.RouteTableDef()

DEFAULT_LIST_LIMIT = 1000
END_CALL_AFTER_SILENCE_MS = 10_000
PHONE_AUDIO_ENCODING = "mulaw"
PHONE_SAMPLE_RATE = 8000

_DECIMAL = re.compile(r"-?[0-9]+")
_TIMESTAMP_FILTERS = ("after_start_timestamp", "before_start_timestamp",
                      "after_end_timestamp", "before_end_timestamp")

CREATE_PHONE_CALL_FIELDS = (
    Field("from_number", text, True),
    Field("to_number", text, True),
    Field("override_agent_id", text),
    Field("kelvra_llm_dynamic_variables", text_map),
)
REGISTER_CALL_FIELDS = (
    Field("agent_id", text, True),
    Field("audio_websocket_protocol", text, True),
    Field("audio_encoding", text, True),
    Field("sample_rate", integer, True),
    Field("end_call_after_silence_ms", integer, True),
)


def _decimal(query: MultiDictProxy[str], name: str) -> int | None:
    value = query.get(name)
    if value is None:
        return None
    if not _DECIMAL.fullmatch(value):
        raise ApiError(400, f"{name} must be a decimal integer")
    return int(value)


def _agent_ids(query: MultiDictProxy[str]) -> list[str]:
    """agent_id may be repeated, and each value may be one id or a JSON array of ids."""
    agent_ids = []
    for value in query.getall("agent_id", []):
        if not value.startswith("["):
            agent_ids.append(value)
            continue
        try:
            listed = json.loads(value)
        except ValueError:
            listed = None
        if not isinstance(listed, list) or not all(isinstance(item, str) for item in listed):
            raise ApiError(400, "agent_id must be an id or a JSON array of ids")
        agent_ids.extend(listed)
    return agent_ids


def call_query(query: MultiDictProxy[str]) -> CallQuery:
    sort_order = query.get("sort_order", "descending")
    if sort_order not in ("ascending", "descending"):
        raise ApiError(400, 'sort_order must be "ascending" or "descending"')
    limit = _decimal(query, "limit")
    if limit is not None and limit < 0:
        raise ApiError(400, "limit must not be negative")
    return CallQuery(**{name: _decimal(query, name) for name in _TIMESTAMP_FILTERS},
                     agent_ids=_agent_ids(query), descending=sort_order == "descending",
                     limit=DEFAULT_LIST_LIMIT if limit is None else limit)


@routes.get("/v2/get-call/{call_id}")
async def get_call(request: web.Request) -> web.Response:
    call_id = request.match_info["call_id"]
    call = context_of(request).database.get_call(call_id)
    if call is None:
        raise not_found("call", call_id)
    return web.json_response(call)


@routes.get("/v2/list-calls")
async def list_calls(request: web.Request) -> web.Response:
    return web.json_response(context_of(request).database.list_calls(call_query(request.query)))


def require_agent(request: web.Request, agent_id: str) -> dict:
    agent = context_of(request).database.get(database.AGENT, agent_id)
    if agent is None:
        raise not_found("agent", agent_id)
    return agent


@routes.post("/create-phone-call")
async def create_phone_call(request: web.Request) -> web.Response:
    fields = await read_json_body(request, CREATE_PHONE_CALL_FIELDS)
    number = context_of(request).database.get(database.PHONE_NUMBER, fields["from_number"])
    if number is None:
        raise not_found("phone number", fields["from_number"])
    agent_id = fields.get("override_agent_id", number["agent_id"])
    require_agent(request, agent_id)
    call = {
        "call_id": new_id("call"),
        "agent_id": agent_id,
        "call_type": "phone_call",
        "call_status": "registered",
        "start_timestamp": now_ms(),
        "end_call_after_silence_ms": END_CALL_AFTER_SILENCE_MS,
        "audio_encoding": PHONE_AUDIO_ENCODING,
        "sample_rate": PHONE_SAMPLE_RATE,
        "from_number": fields["from_number"],
        "to_number": fields["to_number"],
        "metadata": {},
    }
    if "kelvra_llm_dynamic_variables" in fields:
        call["kelvra_llm_dynamic_variables"] = fields["kelvra_llm_dynamic_variables"]
    context_of(request).database.insert_call(call)
    return web.json_response(call, status=201)


@routes.post("/register-call")
async def register_call(request: web.Request) -> web.Response:
    fields = await read_json_body(request, REGISTER_CALL_FIELDS)
    for key in ("sample_rate", "end_call_after_silence_ms"):
        if fields[key] <= 0:
            raise ApiError(422, f"{key} must be positive")
    require_agent(request, fields["agent_id"])
    call = {
        "call_id": new_id("call"),
        "call_type": "phone_call",
        "call_status": "registered",
        "start_timestamp": now_ms(),
        **fields,
    }
    context_of(request).database.insert_call(call)
    return web.json_response(call, status=201)
