"""Phone numbers: create-, get-, list-, update- and delete-phone-number."""
from __future__ import annotations

import secrets

from aiohttp import web

from .. import database
from ..clock import now_ms
from ..context import context_of, delete_stored_record, stored_list_response, stored_record
from ..errors import ApiError
from ..request_body import Field, integer, read_json_body, text
from .calls import require_agent

routes = web.RouteTableDef()

DEFAULT_AREA_CODE = 415
CREATE_PHONE_NUMBER_FIELDS = (Field("agent_id", text, True), Field("area_code", integer))
UPDATE_PHONE_NUMBER_FIELDS = (Field("agent_id", text, True),)


def phone_number_record(area_code: int, line: int, agent_id: str, timestamp: int) -> dict:
    """A North American number: +1, the three-digit area code, then seven digits."""
    exchange, subscriber = divmod(line, 10_000)
    return {
        "phone_number": f"+1{area_code}{exchange:03d}{subscriber:04d}",
        "phone_number_pretty": f"+1 ({area_code}) {exchange:03d}-{subscriber:04d}",
        "agent_id": agent_id,
        "area_code": area_code,
        "last_modification_timestamp": timestamp,
    }


@routes.post("/create-phone-number")
async def create_phone_number(request: web.Request) -> web.Response:
    fields = await read_json_body(request, CREATE_PHONE_NUMBER_FIELDS)
    area_code = fields.get("area_code", DEFAULT_AREA_CODE)
    if not 200 <= area_code <= 999:
        raise ApiError(422, "area_code must be a three-digit area code from 200 to 999")
    require_agent(request, fields["agent_id"])
    store = context_of(request).database
    while True:
        # Exchanges from 200 up: numbers of the form NXX-XXXX.
        record = phone_number_record(area_code, secrets.randbelow(8_000_000) + 2_000_000,
                                     fields["agent_id"], now_ms())
        if store.get(database.PHONE_NUMBER, record["phone_number"]) is None:
            break
    store.insert(database.PHONE_NUMBER, record["phone_number"], record)
    return web.json_response(record, status=201)


@routes.get("/get-phone-number/{number}")
async def get_phone_number(request: web.Request) -> web.Response:
    return web.json_response(stored_record(request, database.PHONE_NUMBER, "number", "phone number")[1])


@routes.get("/list-phone-numbers")
async def list_phone_numbers(request: web.Request) -> web.Response:
    return stored_list_response(request, database.PHONE_NUMBER)


@routes.patch("/update-phone-number/{number}")
async def update_phone_number(request: web.Request) -> web.Response:
    number, record = stored_record(request, database.PHONE_NUMBER, "number", "phone number")
    fields = await read_json_body(request, UPDATE_PHONE_NUMBER_FIELDS)
    require_agent(request, fields["agent_id"])
    record.update(agent_id=fields["agent_id"], last_modification_timestamp=now_ms())
    context_of(request).database.replace(database.PHONE_NUMBER, number, record)
    return web.json_response(record)


@routes.delete("/delete-phone-number/{number}")
async def delete_phone_number(request: web.Request) -> web.Response:
    return delete_stored_record(request, database.PHONE_NUMBER, "number", "phone number")
