"""The JSON call event messages the agent sends into the room."""
from __future__ import annotations

import json

from .records import CallSetup


def _encode(message: dict) -> bytes:
    return json.dumps(message, ensure_ascii=False).encode("utf-8")


def metadata_event(setup: CallSetup) -> bytes:
    return _encode({"event_type": "metadata", "metadata": {
        "call_id": setup.call_id, "agent_id": setup.agent_id,
        "agent_name": setup.agent_name, "voice_id": setup.voice_id}})


def talking_event(talking: bool) -> bytes:
    return _encode({"event_type": "agent_start_talking" if talking else "agent_stop_talking"})


def update_event(transcript: list[dict]) -> bytes:
    return _encode({"event_type": "update", "transcript": transcript})
