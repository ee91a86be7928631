"""The data a new sandbox starts with: a voice catalogue, LLM configurations, agents,
phone numbers and finished calls. Deterministic: the same on every machine."""
from __future__ import annotations

import random
import string

from . import database
from .api.phone_numbers import phone_number_record
from .context import llm_websocket_url
from .database import Database
from .recordings import recording_url
from .transcripts import latency_statistics, timed_segments, transcript_text

SEED = 20260101
SEEDED_AT_MS = 1_767_225_600_000  # 2026-01-01T00:00:00Z
SEEDED_MARKER = "seeded_at"
DEFAULT_MODEL = "gpt-3.5-turbo"
END_CALL_TOOL = {"type": "end_call", "name": "end_call",
                 "description": "Hang up once the caller has nothing more to ask."}

_ACCENTS = ("American", "British", "Scottish", "Caribbean", "New York", "Northern English")
_AGES = ("Young", "Middle Aged", "Old")
_SCENARIOS = ("Customer support", "Appointment booking", "Sales", "Narration", "Conversational")
# (provider, name, gender)
VOICE_SPECS = (
    *(("11labs", name, "female") for name in (
        "Amy", "Bella", "Charlotte", "Chloe", "Dorothy", "Emily", "Grace", "Lily", "Matilda")),
    *(("11labs", name, "male") for name in (
        "Adrian", "Anthony", "Brian", "Ethan", "James", "Joe", "Michael", "Paul")),
    *(("openai", name, "female") for name in ("Alloy", "Coral", "Nova", "Sage", "Shimmer")),
    *(("openai", name, "male") for name in ("Ash", "Ballad", "Echo", "Fable", "Onyx", "Verse")),
    *(("deepgram", name, "female") for name in (
        "Andromeda", "Asteria", "Athena", "Hera", "Luna", "Stella", "Thalia")),
    *(("deepgram", name, "male") for name in (
        "Angus", "Arcas", "Helios", "Orion", "Orpheus", "Perseus", "Zeus")),
)
# The voice the client gives an agent it creates.
DEFAULT_AGENT_VOICE = ("11labs", "Ryan", "male")
# Ids that the client leaves out of its catalogue.
_TEST_VOICES = (("11labs", "Test-Voice", "female"), ("openai", "nova-TEST", "female"),
                ("deepgram", "tEsTer", "male"))


def _provider_voice_id(rng: random.Random, provider: str, name: str) -> str:
    if provider == "11labs":
        return "".join(rng.choice(string.ascii_letters + string.digits) for _ in range(20))
    if provider == "openai":
        return name.lower()
    return f"aura-{name.lower()}-en"


def voice_record(rng: random.Random, provider: str, name: str, gender: str, *, with_age: bool = True) -> dict:
    voice = {
        "voiceId": f"{provider}-{name}",
        "voiceName": name.replace("-", " "),
        "provider": provider,
        "providerVoiceId": _provider_voice_id(rng, provider, name),
        "gender": gender,
        "accent": rng.choice(_ACCENTS),
        "scenario": rng.choice(_SCENARIOS),
    }
    if with_age:
        voice["age"] = rng.choice(_AGES)
    return voice


def _hex_id(rng: random.Random, prefix: str) -> str:
    return f"{prefix}_{rng.getrandbits(128):032x}"


def _llms(rng: random.Random, base_url: str) -> list[dict]:
    support = {
        "general_prompt": "You are Ava, the friendly support agent of Northwind Internet. Help callers get "
                          "their home internet working again. Keep every answer short and concrete.",
        "general_tools": [END_CALL_TOOL],
        "states": [
            {"name": "identify_issue", "state_prompt": "Ask what is wrong and since when.",
             "edges": [{"destination_state_name": "troubleshoot",
                        "description": "The caller has described the problem."}]},
            {"name": "troubleshoot", "state_prompt": "Walk the caller through restarting the router, one step "
                                                     "at a time.",
             "edges": [{"destination_state_name": "escalate", "description": "The steps did not help."},
                       {"destination_state_name": "wrap_up", "description": "The connection works again."}]},
            {"name": "escalate", "state_prompt": "Offer a technician visit and collect a time that suits.",
             "edges": [{"destination_state_name": "wrap_up", "description": "A visit is booked."}]},
            {"name": "wrap_up", "state_prompt": "Sum up and say goodbye.", "edges": []},
        ],
        "starting_state": "identify_issue",
        "begin_message": "Hi, thanks for calling Northwind Internet support. What can I help you with today?",
        "model": "gpt-4o",
    }
    dental = {
        "general_prompt": "You book, move and cancel appointments for Bright Smile Dental. Opening hours are "
                          "Monday to Friday, 8am to 6pm.",
        "general_tools": [END_CALL_TOOL],
        "states": [
            {"name": "collect_details", "state_prompt": "Ask for the patient's name and date of birth.",
             "edges": [{"destination_state_name": "offer_slots", "description": "Name and birth date known."}]},
            {"name": "offer_slots", "state_prompt": "Offer two free slots this week.",
             "edges": [{"destination_state_name": "confirm", "description": "The caller picked a slot."}]},
            {"name": "confirm", "state_prompt": "Repeat the booking and say goodbye.", "edges": []},
        ],
        "starting_state": "collect_details",
        "begin_message": "Bright Smile Dental, this is Sam. Would you like to book, move or cancel an appointment?",
        "model": "gpt-4o-mini",
    }
    plain = {"general_prompt": "You are a helpful assistant. Answer in one or two sentences.",
             "model": DEFAULT_MODEL}
    # A prompt of white space only: the client names such a configuration by its id.
    blank = {"general_prompt": "   \n", "general_tools": [], "states": [], "model": "gpt-4o"}
    llms = []
    for index, content in enumerate((support, dental, plain, blank)):
        llm_id = _hex_id(rng, "llm")
        llms.append({"llm_id": llm_id, "llm_websocket_url": llm_websocket_url(base_url, llm_id),
                     "last_modification_timestamp": SEEDED_AT_MS - (4 - index) * 86_400_000, **content})
    return llms


CUSTOM_LLM_URL = "ws://127.0.0.1:8765/llm-websocket/custom-brain"


def _agents(rng: random.Random, llms: list[dict]) -> list[dict]:
    support, dental, plain, blank = (llm["llm_websocket_url"] for llm in llms)
    agents = [
        {"agent_name": "Northwind Support", "llm_websocket_url": support, "voice_id": "11labs-Amy",
         "voice_temperature": 1.0, "voice_speed": 1.0, "enable_backchannel": True, "responsiveness": 1.0,
         "language": "en-US", "opt_out_sensitive_data_storage": False,
         "ambient_sound": "coffee-shop", "boosted_keywords": ["Northwind", "router"]},
        {"agent_name": "Bright Smile Front Desk", "llm_websocket_url": dental, "voice_id": "openai-Nova",
         "voice_temperature": 0.8, "voice_speed": 1.1, "enable_backchannel": False, "responsiveness": 0.9,
         "language": "en-GB", "opt_out_sensitive_data_storage": True},
        # Only the keys that every agent has: the client fills in its defaults.
        {"agent_name": "Plain Helper", "llm_websocket_url": plain, "voice_id": "deepgram-Orion"},
        {"agent_name": "Custom Brain", "llm_websocket_url": CUSTOM_LLM_URL, "voice_id": "deepgram-Luna",
         "language": "en-US", "enable_backchannel": True, "responsiveness": 0.6},
        {"agent_name": "Notas Tranquilas", "llm_websocket_url": blank, "voice_id": "openai-Onyx",
         "voice_speed": 0.8, "voice_temperature": 0.4, "language": "es-ES"},
    ]
    return [{"agent_id": _hex_id(rng, "agent"),
             "last_modification_timestamp": SEEDED_AT_MS - (5 - index) * 3_600_000, **agent}
            for index, agent in enumerate(agents)]


CONVERSATIONS = (
    (("agent", "Hi, thanks for calling Northwind Internet support. What can I help you with today?"),
     ("user", "My internet has been down since this morning."),
     ("agent", "I'm sorry to hear that. Could you restart your router by unplugging it for ten seconds?"),
     ("user", "Okay, done. The lights are blinking green now."),
     ("agent", "Great, that means it is back online. Is there anything else I can help with?"),
     ("user", "No, that's all. Thank you!")),
    (("agent", "Bright Smile Dental, this is Sam. Would you like to book, move or cancel an appointment?"),
     ("user", "I'd like to book a cleaning next week."),
     ("agent", "Sure. I have Tuesday at ten or Thursday at three. Which suits you better?"),
     ("user", "Thursday at three, please."),
     ("agent", "You're booked for Thursday at three. See you then!")),
    (("agent", "Hello, this is Plain Helper. How can I help you today?"),
     ("user", "What's the capital of Australia?"),
     ("agent", "The capital of Australia is Canberra.")),
    (("agent", "Hello, this is Custom Brain. How can I help you today?"),
     ("user", "Can you tell me a fun fact?"),
     ("agent", "Octopuses have three hearts and blue blood."),
     ("user", "Wow, I didn't know that."),
     ("agent", "Nature is full of surprises. Anything else?")),
    (("agent", "Hi, thanks for calling Northwind Internet support. What can I help you with today?"),
     ("user", "My wifi is really slow in the evenings."),
     ("agent", "Evenings are busy. Try moving the router to an open spot, away from walls."),
     ("user", "I'll try that, thanks.")),
)
_CALLER_NUMBERS = ("+14155550187", "+12125550143", "+16175550199")


def _calls(rng: random.Random, agents: list[dict], numbers: list[dict], base_url: str) -> list[dict]:
    agent_by_script = (0, 1, 2, 3, 0)
    calls = []
    start = SEEDED_AT_MS - 6 * 86_400_000
    for index in range(12):
        script = index % len(CONVERSATIONS)
        agent = agents[agent_by_script[script]]
        start += rng.randrange(3, 15) * 3_600_000 + rng.randrange(3_600_000)
        segments, length_s = timed_segments(list(CONVERSATIONS[script]), rng)
        user_turns = sum(1 for segment in segments if segment["role"] == "user")
        call = {
            "call_id": _hex_id(rng, "call"),
            "agent_id": agent["agent_id"],
            "call_type": "phone_call" if index % 3 == 2 else "web_call",
            "call_status": "ended",
            "start_timestamp": start,
            "end_timestamp": start + round(length_s * 1000),
            "transcript": transcript_text(segments),
            "transcript_object": segments,
            "end_call_after_silence_ms": 10_000,
            "opt_out_sensitive_data_storage": agent.get("opt_out_sensitive_data_storage", True),
        }
        call["recording_url"] = recording_url(base_url, call["call_id"])
        if index != 4:  # one call from before latency was measured
            call["e2e_latency"] = latency_statistics([rng.uniform(0.6, 1.6) for _ in range(user_turns)])
        if call["call_type"] == "phone_call":
            call.update(from_number=rng.choice(_CALLER_NUMBERS), to_number=numbers[0]["phone_number"])
        calls.append(call)
    # A call that failed before anyone spoke.
    calls.append({"call_id": _hex_id(rng, "call"), "agent_id": agents[3]["agent_id"], "call_type": "web_call",
                  "call_status": "error", "start_timestamp": start + 600_000, "end_timestamp": start + 601_500,
                  "end_call_after_silence_ms": 10_000})
    return calls


def seed_if_empty(store: Database, base_url: str) -> bool:
    """Fills a new database; returns whether it did."""
    if store.meta(SEEDED_MARKER) is not None:
        return False
    rng = random.Random(SEED)
    voices = [voice_record(rng, *voice, with_age=index % 7 != 3) for index, voice in enumerate(VOICE_SPECS)]
    voices += [voice_record(rng, *voice) for voice in _TEST_VOICES]
    llms = _llms(rng, base_url)
    agents = _agents(rng, llms)
    numbers = [phone_number_record(415, 5_550_123, agents[0]["agent_id"], SEEDED_AT_MS),
               phone_number_record(212, 5_550_188, agents[1]["agent_id"], SEEDED_AT_MS)]
    with store.transaction():
        store.insert_many(database.VOICE, ((voice["voiceId"], voice) for voice in voices))
        store.insert_many(database.LLM, ((llm["llm_id"], llm) for llm in llms))
        store.insert_many(database.AGENT, ((agent["agent_id"], agent) for agent in agents))
        store.insert_many(database.PHONE_NUMBER, ((number["phone_number"], number) for number in numbers))
        store.insert_calls(_calls(rng, agents, numbers, base_url))
        store.set_meta(SEEDED_MARKER, str(SEEDED_AT_MS))
    return True


def add_default_agent_voice(store: Database) -> bool:
    """Puts the voice a new agent gets into the catalogue when it is missing (a data folder seeded before it
    was there); returns whether it did. Its own random draws leave the rest of the seed as it was."""
    provider, name, gender = DEFAULT_AGENT_VOICE
    if store.get(database.VOICE, f"{provider}-{name}") is not None:
        return False
    voice = voice_record(random.Random(f"{SEED}-{provider}-{name}"), provider, name, gender)
    store.insert(database.VOICE, voice["voiceId"], voice)
    return True
