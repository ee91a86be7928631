"""Value records exchanged between the media side and the REST service."""
from __future__ import annotations

from dataclasses import dataclass


@dataclass(frozen=True)
class CallSetup:
    call_id: str
    agent_id: str
    agent_name: str
    voice_id: str
    greeting: str
    general_prompt: str | None
    max_duration_s: float


@dataclass(frozen=True)
class CallOutcome:
    end_timestamp: int
    transcript_object: list[dict]
    e2e_latency: dict
    recording_wav: bytes = b""  # stereo WAV, caller left and agent right; empty when nothing was heard
