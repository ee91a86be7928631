"""Value records exchanged between the media side and the REST service."""
from __future__ import annotations

from dataclasses import dataclass, field

from .conversation import ConversationPlan

# Why a call ended, as its record's "disconnection_reason" says.
AGENT_HANGUP = "agent_hangup"  # the agent's end-call tool applied
USER_HANGUP = "user_hangup"  # the caller left the room
CALLER_DROPPED = "caller_dropped"  # the caller's connection went and it did not come back in time
NO_CALLER = "no_caller_joined"
MAX_DURATION_REACHED = "max_duration_reached"
SANDBOX_STOPPED = "sandbox_stopped"  # the sandbox stopped, or its agents were made to vanish


@dataclass(frozen=True)
class CallSetup:
    call_id: str
    agent_id: str
    agent_name: str
    voice_id: str
    greeting: str
    plan: ConversationPlan
    max_duration_s: float
    # How long the agent waits, on purpose, before it answers what it heard.
    reply_delay_ms: int = 0
    # The silence it leaves between the sentences of each reply.
    reply_pause_ms: int = 0
    # Words the agent's recognizer is told to expect (the agent's boosted keywords).
    boosted_keywords: tuple[str, ...] = ()


@dataclass(frozen=True)
class CallOutcome:
    end_timestamp: int
    transcript_object: list[dict]
    e2e_latency: dict
    # One entry per reply to the caller's speech (`TurnTiming.as_record`).
    turn_timings: list[dict] = field(default_factory=list)
    recording_wav: bytes = b""  # stereo WAV, caller left and agent right; empty when nothing was heard
    disconnection_reason: str = SANDBOX_STOPPED


@dataclass(frozen=True)
class TurnTiming:
    """Where the agent's time went in one reply, in milliseconds.

    end_of_speech: from the last voiced audio of the caller it received to its
        voice activity detector deciding that the caller had finished (the
        pause it waits for);
    processing: from that decision to the first sample of the reply handed
        to its audio source, less the configured reply delay (recognition,
        composing, synthesis, waiting for its own earlier speech to end);
    reply_delay: the configured delay it waited on purpose;
    lead_in: the silence at the start of the synthesized reply, sent before
        its first audible sample;
    heard_to_reply: from processing the frame that held the caller's last
        voiced audio to handing the reply's first audible frame to its audio
        source. Both are moments the caller's side cannot be on the wrong
        side of (its end of speech comes before the agent received it, the
        reply reaches it after it was handed), so the latency it measures
        is at least this, however late a busy machine takes them.
    """
    turn: int
    end_of_speech_ms: int
    processing_ms: int
    reply_delay_ms: int
    lead_in_ms: int
    heard_to_reply_ms: int

    def as_record(self) -> dict:
        return {"turn": self.turn, "end_of_speech_ms": self.end_of_speech_ms, "processing_ms": self.processing_ms,
                "reply_delay_ms": self.reply_delay_ms, "lead_in_ms": self.lead_in_ms,
                "heard_to_reply_ms": self.heard_to_reply_ms}
