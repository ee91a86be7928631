"""Bulk data for benchmarks: many agents, LLM configurations, calls with word-timed transcripts, and voices."""
from __future__ import annotations

import itertools
import random

from . import database
from .database import Database
from .seed import CONVERSATIONS, VOICE_SPECS, SEED, SEEDED_AT_MS, voice_record
from .transcripts import latency_statistics, timed_segments, transcript_text

_RUNS_MARKER = "scale_runs"
# The newest call of each run is a long one: this many transcript entries,
# the scripted conversations one after another.
LONG_CALL_ENTRIES = 500


class NotSeededError(RuntimeError):
    pass


def seed_scale(store: Database, count: int, agents_only: bool = False) -> None:
    """Adds count agents, LLM configurations, calls and voices in one transaction; the newest call has
    LONG_CALL_ENTRIES transcript entries. With agents_only, only the agents, on the configurations and voices
    already stored (a large account's agent list, the rest as it is). Repeatable: each run adds more."""
    seeded_llms = store.list(database.LLM)
    if not seeded_llms:
        raise NotSeededError("the sandbox has no LLM configurations yet: start it once first")
    run = int(store.meta(_RUNS_MARKER) or 0) + 1
    rng = random.Random(f"{SEED}/scale/{run}")
    # The sandbox's own address is only known while it serves; the stored
    # configurations already carry it in their websocket URLs.
    websocket_prefix = seeded_llms[0]["llm_websocket_url"].rsplit("/", 1)[0] + "/"
    if agents_only:
        urls = itertools.cycle([llm["llm_websocket_url"] for llm in seeded_llms])
        voice_ids = itertools.cycle([voice["voiceId"] for voice in store.list(database.VOICE)])
        with store.transaction():
            store.insert_many(database.AGENT, ((agent["agent_id"], agent) for agent in (
                _scale_agent(run, index, next(urls), next(voice_ids)) for index in range(count))))
            store.set_meta(_RUNS_MARKER, str(run))
        return
    templates = itertools.cycle(seeded_llms)
    llms = []
    for index in range(count):
        llm_id = f"llm_scale{run}_{index:06d}"
        llms.append({**next(templates), "llm_id": llm_id, "llm_websocket_url": websocket_prefix + llm_id,
                     "last_modification_timestamp": SEEDED_AT_MS + run * 1000 + index})
    voice_specs = itertools.cycle(VOICE_SPECS)
    voices = []
    for index in range(count):
        provider, name, gender = next(voice_specs)
        voices.append(voice_record(rng, provider, f"{name}-{run}x{index}", gender))
    agents = [_scale_agent(run, index, llms[index]["llm_websocket_url"], voices[index]["voiceId"])
              for index in range(count)]
    calls = []
    for index in range(count):
        lines = list(CONVERSATIONS[index % len(CONVERSATIONS)])
        if index == count - 1:
            lines = list(itertools.islice(itertools.cycle(itertools.chain(*CONVERSATIONS)), LONG_CALL_ENTRIES))
        segments, length_s = timed_segments(lines, rng)
        start = SEEDED_AT_MS - 30 * 86_400_000 + run * 7_919 + index * 60_000
        calls.append({
            "call_id": f"call_scale{run}_{index:06d}",
            "agent_id": agents[index]["agent_id"],
            "call_type": "web_call" if index % 4 else "phone_call",
            "call_status": "ended",
            "start_timestamp": start,
            "end_timestamp": start + round(length_s * 1000),
            "transcript": transcript_text(segments),
            "transcript_object": segments,
            "e2e_latency": latency_statistics([rng.uniform(0.6, 1.6) for _ in range(3)]),
            "end_call_after_silence_ms": 10_000,
        })
    with store.transaction():
        store.insert_many(database.VOICE, ((voice["voiceId"], voice) for voice in voices))
        store.insert_many(database.LLM, ((llm["llm_id"], llm) for llm in llms))
        store.insert_many(database.AGENT, ((agent["agent_id"], agent) for agent in agents))
        store.insert_calls(calls)
        store.set_meta(_RUNS_MARKER, str(run))


def _scale_agent(run: int, index: int, llm_websocket_url: str, voice_id: str) -> dict:
    return {
        "agent_id": f"agent_scale{run}_{index:06d}",
        "last_modification_timestamp": SEEDED_AT_MS + run * 1000 + index,
        "agent_name": f"Scale agent {run}.{index}",
        "llm_websocket_url": llm_websocket_url,
        "voice_id": voice_id,
        "language": "en-US",
    }
