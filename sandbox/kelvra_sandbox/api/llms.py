"""LLM configurations: list-, get-, create-, update- and delete-kelvra-llm."""
from __future__ import annotations

from aiohttp import web

from .. import database
from ..clock import now_ms
from ..context import context_of, delete_stored_record, stored_list_response, stored_record
from ..identifiers import new_id
from ..request_body import Field, list_of, object_of, read_json_body, text

routes = web.RouteTableDef()

_TOOL = object_of((Field("type", text, True), Field("name", text, True), Field("description", text)))
_EDGE = object_of((Field("destination_state_name", text, True), Field("description", text, True)))
_STATE = object_of((Field("name", text, True), Field("state_prompt", text, True),
                    Field("edges", list_of(_EDGE), True)))
# The editable content of a configuration. An update replaces all of it: a key
# that is null or missing clears the stored value.
LLM_FIELDS = (
    Field("general_prompt", text),
    Field("general_tools", list_of(_TOOL)),
    Field("states", list_of(_STATE)),
    Field("starting_state", text),
    Field("begin_message", text),
    Field("model", text, True),
)


@routes.get("/list-kelvra-llms")
async def list_llms(request: web.Request) -> web.Response:
    return stored_list_response(request, database.LLM)


@routes.get("/get-kelvra-llm/{llm_id}")
async def get_llm(request: web.Request) -> web.Response:
    return web.json_response(stored_record(request, database.LLM, "llm_id", "LLM configuration")[1])


@routes.post("/create-kelvra-llm")
async def create_llm(request: web.Request) -> web.Response:
    content = await read_json_body(request, LLM_FIELDS)
    context = context_of(request)
    llm_id = new_id("llm")
    llm = {"llm_id": llm_id, "llm_websocket_url": context.llm_websocket_url(llm_id),
           "last_modification_timestamp": now_ms(), **content}
    context.database.insert(database.LLM, llm_id, llm)
    return web.json_response(llm, status=201)


@routes.patch("/update-kelvra-llm/{llm_id}")
async def update_llm(request: web.Request) -> web.Response:
    llm_id, stored = stored_record(request, database.LLM, "llm_id", "LLM configuration")
    content = await read_json_body(request, LLM_FIELDS)
    llm = {"llm_id": llm_id, "llm_websocket_url": stored["llm_websocket_url"],
           "last_modification_timestamp": now_ms(), **content}
    context_of(request).database.replace(database.LLM, llm_id, llm)
    return web.json_response(llm)


@routes.delete("/delete-kelvra-llm/{llm_id}")
async def delete_llm(request: web.Request) -> web.Response:
    return delete_stored_record(request, database.LLM, "llm_id", "LLM configuration")
