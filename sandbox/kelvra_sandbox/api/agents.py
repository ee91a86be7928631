"""Agents: list-agents, get-agent, create-agent, update-agent, delete-agent."""
from __future__ import annotations

from aiohttp import web

from .. import database
from ..clock import now_ms
from ..context import context_of, delete_stored_record, stored_list_response, stored_record
from ..identifiers import new_id
from ..request_body import Field, boolean, number, read_json_body, text, text_list

routes = web.RouteTableDef()

_REQUIRED_ON_CREATE = {"agent_name", "llm_websocket_url", "voice_id"}
_AGENT_FIELDS = (
    ("agent_name", text),
    ("ambient_sound", text),
    ("boosted_keywords", text_list),
    ("enable_backchannel", boolean),
    ("format_text", boolean),
    ("language", text),
    ("llm_websocket_url", text),
    ("opt_out_sensitive_data_storage", boolean),
    ("responsiveness", number),
    ("voice_id", text),
    ("voice_speed", number),
    ("voice_temperature", number),
    ("webhook_url", text),
)
CREATE_AGENT_FIELDS = tuple(Field(key, check, key in _REQUIRED_ON_CREATE) for key, check in _AGENT_FIELDS)
UPDATE_AGENT_FIELDS = tuple(Field(key, check) for key, check in _AGENT_FIELDS)


@routes.get("/list-agents")
async def list_agents(request: web.Request) -> web.Response:
    return stored_list_response(request, database.AGENT)


@routes.get("/get-agent/{agent_id}")
async def get_agent(request: web.Request) -> web.Response:
    return web.json_response(stored_record(request, database.AGENT, "agent_id", "agent")[1])


@routes.post("/create-agent")
async def create_agent(request: web.Request) -> web.Response:
    fields = await read_json_body(request, CREATE_AGENT_FIELDS)
    agent = {"agent_id": new_id("agent"), "last_modification_timestamp": now_ms(), **fields}
    context_of(request).database.insert(database.AGENT, agent["agent_id"], agent)
    return web.json_response(agent, status=201)


@routes.patch("/update-agent/{agent_id}")
async def update_agent(request: web.Request) -> web.Response:
    agent_id, agent = stored_record(request, database.AGENT, "agent_id", "agent")
    changes = await read_json_body(request, UPDATE_AGENT_FIELDS)
    agent.update(changes, last_modification_timestamp=now_ms())
    context_of(request).database.replace(database.AGENT, agent_id, agent)
    return web.json_response(agent)


@routes.delete("/delete-agent/{agent_id}")
async def delete_agent(request: web.Request) -> web.Response:
    return delete_stored_record(request, database.AGENT, "agent_id", "agent")
