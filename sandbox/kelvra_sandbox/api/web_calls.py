"""create-web-call: stores the call, has the media side start it and hands back the caller's token."""
from __future__ import annotations

import logging
import secrets

from aiohttp import web

from .. import database
from ..clock import now_ms
from ..context import SandboxContext, context_of
from ..errors import ApiError
from ..identifiers import new_id
from ..media import CallOutcome, CallSetup
from ..media.conversation import ConversationPlan
from ..request_body import Field, read_json_body, text
from ..recordings import recording_path, recording_url
from ..transcripts import transcript_text
from .calls import END_CALL_AFTER_SILENCE_MS, require_agent

routes = web.RouteTableDef()
log = logging.getLogger(__name__)

MAX_WEB_CALL_SECONDS = 15 * 60
CUSTOM_LLM_MODEL = "custom"
WEB_TELECOMMUNICATION = "web"

CREATE_WEB_CALL_FIELDS = (Field("agent_id", text, True),)


def _llm_of(context: SandboxContext, agent: dict) -> dict | None:
    """The sandbox's LLM configuration that drives the agent, if it uses one."""
    return next((llm for llm in context.database.list(database.LLM)
                 if llm["llm_websocket_url"] == agent["llm_websocket_url"]), None)


def _voice_provider(context: SandboxContext, voice_id: str) -> str:
    voice = context.database.get(database.VOICE, voice_id)
    return voice["provider"] if voice else voice_id.partition("-")[0]


def _greeting(agent: dict, llm: dict | None) -> str:
    if llm is not None and "begin_message" in llm:
        return llm["begin_message"]
    return f"Hello, this is {agent['agent_name']}. How can I help you today?"


def _finisher(context: SandboxContext, call_id: str):
    async def on_finished(outcome: CallOutcome) -> None:
        call = context.database.get_call(call_id)
        if call is None:
            return
        call.update(
            call_status="ended",
            end_timestamp=outcome.end_timestamp,
            transcript=transcript_text(outcome.transcript_object),
            transcript_object=outcome.transcript_object,
            e2e_latency=outcome.e2e_latency,
            agent_turn_timings=outcome.turn_timings,
            disconnection_reason=outcome.disconnection_reason,
        )
        path = recording_path(context.media.recordings_dir, call_id)
        if path is not None and path.exists():
            call["recording_url"] = recording_url(context.base_url, call_id)
        context.database.replace_call(call)
    return on_finished


@routes.post("/v2/create-web-call")
async def create_web_call(request: web.Request) -> web.Response:
    fields = await read_json_body(request, CREATE_WEB_CALL_FIELDS)
    agent = require_agent(request, fields["agent_id"])
    context = context_of(request)
    llm = _llm_of(context, agent)
    opt_out = agent.get("opt_out_sensitive_data_storage", True)
    call = {
        "call_id": new_id("call"),
        "agent_id": agent["agent_id"],
        "call_type": "web_call",
        "call_status": "registered",
        "start_timestamp": now_ms(),
        "end_call_after_silence_ms": END_CALL_AFTER_SILENCE_MS,
        "opt_out_sensitive_data_storage": opt_out,
    }
    context.database.insert_call(call)
    setup = CallSetup(
        call_id=call["call_id"],
        agent_id=agent["agent_id"],
        agent_name=agent["agent_name"],
        voice_id=agent["voice_id"],
        greeting=_greeting(agent, llm),
        plan=ConversationPlan.from_llm(llm),
        boosted_keywords=tuple(agent.get("boosted_keywords") or ()),
        max_duration_s=MAX_WEB_CALL_SECONDS,
    )
    try:
        room = await context.media.start_call(setup, _finisher(context, call["call_id"]))
    except Exception as error:
        log.exception("could not start the media of call %s", call["call_id"])
        call.update(call_status="error", end_timestamp=now_ms())
        context.database.replace_call(call)
        raise ApiError(503, f"the call could not be started: {error}") from None
    details = {
        "call_id": call["call_id"],
        "agent_id": agent["agent_id"],
        "call_status": call["call_status"],
        "cost_metadata": {
            "voice_provider": _voice_provider(context, agent["voice_id"]),
            "llm_model": llm["model"] if llm else CUSTOM_LLM_MODEL,
            "telecommunication": WEB_TELECOMMUNICATION,
        },
        "opt_out_sensitive_data_storage": opt_out,
        "call_type": "web_call",
        "access_token": context.media.caller_token(room, f"caller-{secrets.token_hex(4)}"),
    }
    return web.json_response(details, status=201)
