"""Live web calls: the real LiveKit server, the sandbox's agent, and a caller on LiveKit's Python SDK.

Run inside a network namespace that has only `lo`:
    scripts/loopback-only .venv/bin/python -m pytest sandbox/tests/test_live_call.py
"""
import asyncio
import io
import json
import os
import socket
import subprocess
import time
import wave

import numpy as np
import pytest
from livekit import rtc

from kelvra_sandbox.media import CallSetup, MediaService, call_agent
from kelvra_sandbox.media.conversation import FAREWELL_REPLY, ConversationPlan
from kelvra_sandbox.media.server_process import livekit_server_binary

GREETING = "Hello, this is Ada from the sandbox. How can I help?"
PROMPT = "You are a friendly receptionist for a dental clinic. Keep answers short."
PHRASE = "hello can you hear me"
ICE_INTERFACE, ICE_PEER = "kvloop0", "kvloop1"
ICE_ADDRESS = "127.0.0.2/32"


def _interfaces() -> set[str]:
    return {name for _, name in socket.if_nameindex()}


@pytest.fixture(scope="module", autouse=True)
def loopback_ice_interface():
    """Gives LiveKit's Python SDK a loopback-range address it will gather ICE candidates on.

    Its WebRTC stack ignores interfaces flagged as loopback, so in a namespace
    that has only `lo` neither the agent nor this test's caller could connect.
    A veth pair inside the namespace carrying 127.0.0.2 (IPv6 off) is accepted
    by it, and every packet still goes between loopback addresses of this namespace.
    """
    if not os.access(livekit_server_binary(), os.X_OK):
        pytest.skip("livekit-server is not built; run scripts/build-livekit-server")
    if os.geteuid() != 0 or _interfaces() - {"lo", ICE_INTERFACE, ICE_PEER}:
        pytest.skip("live calls run in a network namespace that has only lo (scripts/loopback-only)")
    created = ICE_INTERFACE not in _interfaces()
    if created:
        for command in (
            ["ip", "link", "add", ICE_INTERFACE, "type", "veth", "peer", "name", ICE_PEER],
            ["ip", "link", "set", ICE_INTERFACE, "addrgenmode", "none"],
            ["ip", "link", "set", ICE_PEER, "addrgenmode", "none"],
            ["ip", "address", "add", ICE_ADDRESS, "dev", ICE_INTERFACE],
            ["ip", "link", "set", ICE_INTERFACE, "up"],
            ["ip", "link", "set", ICE_PEER, "up"],
        ):
            subprocess.run(command, check=True)
        # A WebRTC stack already running (in a sandbox started earlier) looks
        # for new interfaces every two seconds.
        time.sleep(2.5)
    yield
    if created:
        subprocess.run(["ip", "link", "delete", ICE_INTERFACE], check=True)


@pytest.fixture(scope="module")
def spoken_phrase(tmp_path_factory):
    path = tmp_path_factory.mktemp("audio") / "phrase.wav"
    subprocess.run(["espeak-ng", "-v", "en-us", "-w", str(path), PHRASE], check=True)
    return path


@pytest.fixture(scope="module")
def caller_voice(tmp_path_factory):
    """Speaks a sentence into a WAV file with espeak-ng's default voice, the callers' voice of the scenarios."""
    folder = tmp_path_factory.mktemp("caller")

    def speak(text: str):
        path = folder / f"{abs(hash(text))}.wav"
        subprocess.run(["espeak-ng", "-w", str(path), text], check=True)
        return path
    return speak


class Caller:
    """A caller's side of the call, as a LiveKit client."""

    def __init__(self) -> None:
        self.room = rtc.Room()
        self.messages: list[dict] = []
        self.foreign_messages = 0
        self.agent_audio_peak = 0
        # (monotonic time it arrived, peak) of each frame of the agent's audio
        self.agent_frames: list[tuple[float, int]] = []
        self.spoke_at = 0.0  # monotonic time at which the latest say() began to play voiced audio
        self.disconnected = asyncio.Event()
        self._microphone = rtc.AudioSource(48000, 1)
        self._tasks: list[asyncio.Task] = []
        self.room.on("data_received", self._on_data)
        self.room.on("track_subscribed", self._on_track)
        self.room.on("disconnected", lambda *_: self.disconnected.set())

    async def join(self, url: str, token: str) -> None:
        await self.room.connect(url, token)
        track = rtc.LocalAudioTrack.create_audio_track("microphone", self._microphone)
        await self.room.local_participant.publish_track(
            track, rtc.TrackPublishOptions(source=rtc.TrackSource.SOURCE_MICROPHONE))

    async def say(self, wav_path) -> None:
        with wave.open(str(wav_path)) as wav:
            rate = wav.getframerate()
            samples = np.frombuffer(wav.readframes(wav.getnframes()), dtype=np.int16)
        samples = np.interp(np.arange(0, samples.size / rate, 1 / 48000),
                            np.arange(samples.size) / rate, samples).astype(np.int16)
        # Quiet lead-in and a pause after it, as a person speaking would leave.
        audio = np.concatenate([np.zeros(24000, np.int16), samples, np.zeros(72000, np.int16)])
        # The source plays from the first frame on, so the voice starts after the lead-in.
        self.spoke_at = time.monotonic() + 0.5 + np.argmax(np.abs(samples) > 1000) / 48000
        for first in range(0, audio.size - 480 + 1, 480):
            await self._microphone.capture_frame(rtc.AudioFrame(audio[first:first + 480].tobytes(), 48000, 1, 480))

    def updates(self) -> list[list[dict]]:
        return [m["transcript"] for m in self.messages if m.get("event_type") == "update"]

    async def wait_until(self, condition, timeout: float = 30.0) -> None:
        async def poll():
            while not condition():
                await asyncio.sleep(0.1)
        await asyncio.wait_for(poll(), timeout)

    async def leave(self) -> None:
        await self.room.disconnect()
        for task in self._tasks:
            task.cancel()
        await asyncio.gather(*self._tasks, return_exceptions=True)

    def _on_data(self, packet: rtc.DataPacket) -> None:
        if packet.participant is None or packet.participant.identity != "server":
            self.foreign_messages += 1
            return
        self.messages.append(json.loads(packet.data))

    def _on_track(self, track: rtc.Track, _publication, participant: rtc.RemoteParticipant) -> None:
        if participant.identity == "server" and track.kind == rtc.TrackKind.KIND_AUDIO:
            self._tasks.append(asyncio.create_task(self._measure(track)))

    async def _measure(self, track: rtc.Track) -> None:
        stream = rtc.AudioStream.from_track(track=track, sample_rate=48000, num_channels=1)
        try:
            async for event in stream:
                frame = np.frombuffer(event.frame.data, dtype=np.int16)
                peak = int(np.abs(frame).max(initial=0))
                self.agent_frames.append((time.monotonic(), peak))
                self.agent_audio_peak = max(self.agent_audio_peak, peak)
        finally:
            await stream.aclose()


def call_setup(call_id: str, max_duration_s: float = 120.0, greeting: str = GREETING) -> CallSetup:
    return CallSetup(call_id=call_id, agent_id="agent_live", agent_name="Ada", voice_id="sandbox-Ada",
                     greeting=greeting, plan=ConversationPlan(general_prompt=PROMPT), max_duration_s=max_duration_s)


class Outcomes:
    def __init__(self) -> None:
        self.received = []
        self.arrived = asyncio.Event()

    async def __call__(self, outcome) -> None:
        self.received.append(outcome)
        self.arrived.set()


def _agent_with_greeting(api) -> tuple[dict, dict]:
    llms = {llm["llm_websocket_url"]: llm for llm in api.ok("GET", "list-kelvra-llms")}
    return next((agent, llms[agent["llm_websocket_url"]]) for agent in api.ok("GET", "list-agents")
                if llms.get(agent["llm_websocket_url"], {}).get("begin_message"))


async def _finished_call(api, call_id: str, timeout_s: float = 30.0) -> dict:
    deadline = time.monotonic() + timeout_s
    while time.monotonic() < deadline:
        calls = await asyncio.to_thread(api.ok, "GET", "v2/list-calls?limit=100")
        call = next((c for c in calls if c["call_id"] == call_id), None)
        if call is not None and call["call_status"] == "ended":
            return call
        await asyncio.sleep(0.5)
    raise AssertionError(f"call {call_id} did not end in the history")


@pytest.mark.asyncio
async def test_web_call_through_the_rest_service(sandbox, api, spoken_phrase):
    agent, llm = _agent_with_greeting(api)
    details = api.ok("POST", "v2/create-web-call", {"agent_id": agent["agent_id"]})
    caller = Caller()
    await caller.join(sandbox.media_url, details["access_token"])
    try:
        await caller.wait_until(lambda: any(m["event_type"] == "agent_stop_talking" for m in caller.messages))
        assert caller.updates()[0] == [{"role": "agent", "content": llm["begin_message"]}]
        await caller.say(spoken_phrase)
        await caller.wait_until(lambda: any(len(u) >= 3 for u in caller.updates()))
    finally:
        await caller.leave()
    assert caller.agent_audio_peak > 1000, "the agent's audio was silent"

    call = await _finished_call(api, details["call_id"])
    assert call["call_type"] == "web_call"
    lines = call["transcript"].split("\n")
    assert lines[0] == "Agent: " + llm["begin_message"]
    assert lines[1].startswith("User: ") and lines[2].startswith("Agent: You said: ")
    roles = [entry["role"] for entry in call["transcript_object"]]
    assert roles[:3] == ["agent", "user", "agent"]
    assert all(entry["words"] for entry in call["transcript_object"])
    assert call["e2e_latency"]["num"] >= 1
    assert call["end_timestamp"] >= call["start_timestamp"]
    assert call["disconnection_reason"] == "user_hangup"

    # The recording has the caller on the left and the agent on the right,
    # each heard where the transcript places their words.
    assert call["recording_url"].startswith(api.base_url)
    reply = api.get(call["recording_url"].removeprefix(api.base_url), key=None)
    assert reply.status == 200
    with wave.open(io.BytesIO(reply.body)) as file:
        assert file.getnchannels() == 2
        rate = file.getframerate()
        frames = np.frombuffer(file.readframes(file.getnframes()), dtype="<i2").reshape(-1, 2)

    def loudness(entry, channel):
        first, last = entry["words"][0]["start"], entry["words"][-1]["end"]
        return float(np.abs(frames[int(first * rate):int(last * rate), channel].astype(np.float64)).mean())

    greeting, answer = call["transcript_object"][0], call["transcript_object"][1]
    assert loudness(greeting, 1) > 300 and loudness(greeting, 0) < loudness(greeting, 1) / 4
    assert loudness(answer, 0) > 300


@pytest.mark.asyncio
async def test_agent_waits_the_reply_delay_and_reports_its_timings(sandbox, api, spoken_phrase):
    agent, _ = _agent_with_greeting(api)
    assert api.control("PUT", "agent", {"reply_delay_ms": 1500}).status == 200
    try:
        details = api.ok("POST", "v2/create-web-call", {"agent_id": agent["agent_id"]})
    finally:
        assert api.control("PUT", "agent", {"reply_delay_ms": 0}).status == 200
    caller = Caller()
    await caller.join(sandbox.media_url, details["access_token"])
    try:
        await caller.wait_until(lambda: any(m["event_type"] == "agent_stop_talking" for m in caller.messages))
        await caller.say(spoken_phrase)
        await caller.wait_until(lambda: any(len(u) >= 3 for u in caller.updates()))
    finally:
        await caller.leave()

    call = await _finished_call(api, details["call_id"])
    (timing,) = call["agent_turn_timings"]
    assert timing["turn"] == 1 and timing["reply_delay_ms"] == 1500
    # The voice activity detector waits for a 0.6 s pause, in 10 ms frames.
    assert 590 <= timing["end_of_speech_ms"] <= 700, timing
    assert 0 <= timing["processing_ms"] < 5000 and 0 <= timing["lead_in_ms"] < 1000, timing
    # From the caller's end of speech as it arrived to the reply's first audible frame.
    assert 1500 <= timing["heard_to_reply_ms"] < 1500 + 5000 + 1000, timing
    # The platform's own figure runs from the end of speech to the reply's first frame.
    spent_s = sum(timing[key] for key in ("end_of_speech_ms", "processing_ms", "reply_delay_ms")) / 1000
    assert call["e2e_latency"]["num"] == 1
    assert abs(call["e2e_latency"]["p50"] - spent_s) < 0.1, (call["e2e_latency"], timing)


@pytest.mark.asyncio
async def test_conversation_with_the_agent(media, spoken_phrase):
    outcomes = Outcomes()
    room = await media.start_call(call_setup("call_live_1"), outcomes)
    caller = Caller()
    await caller.join(media.url, media.caller_token(room, "caller"))
    try:
        await caller.wait_until(lambda: any(m["event_type"] == "agent_stop_talking" for m in caller.messages))
        assert caller.updates()[0] == [{"role": "agent", "content": GREETING}]
        await caller.say(spoken_phrase)
        await caller.wait_until(lambda: any(len(u) >= 3 for u in caller.updates()))
        await caller.wait_until(lambda: caller.messages[-1]["event_type"] == "agent_stop_talking")
    finally:
        await caller.leave()

    assert caller.agent_audio_peak > 1000, "the agent's audio was silent"
    assert caller.foreign_messages == 0
    kinds = [m["event_type"] for m in caller.messages]
    assert kinds[0] == "metadata" and kinds.count("metadata") == 1
    talking = [k for k in kinds if k.startswith("agent_")]
    assert talking == ["agent_start_talking", "agent_stop_talking"] * 2
    agent, user, reply = caller.updates()[-1][:3]
    assert (agent["role"], user["role"], reply["role"]) == ("agent", "user", "agent")
    assert user["content"]
    assert reply["content"].startswith(f"You said: {user['content']}")
    assert "dental clinic" in reply["content"]

    await asyncio.wait_for(outcomes.arrived.wait(), 30)
    (outcome,) = outcomes.received
    roles = [entry["role"] for entry in outcome.transcript_object]
    assert roles[:3] == ["agent", "user", "agent"]
    for entry in outcome.transcript_object:
        assert entry["words"], entry
        times = [t for w in entry["words"] for t in (w["start"], w["end"])]
        assert times == sorted(times)
    user_start = outcome.transcript_object[1]["words"][0]["start"]
    assert outcome.transcript_object[0]["words"][-1]["end"] <= user_start
    assert user_start <= outcome.transcript_object[2]["words"][0]["start"]
    latency = outcome.e2e_latency
    assert latency["num"] == 1
    assert [timing["reply_delay_ms"] for timing in outcome.turn_timings] == [0]
    assert 0 < latency["min"] <= latency["p50"] <= latency["max"] < 10


@pytest.mark.asyncio
async def test_time_limit_ends_the_call_for_the_caller(media):
    outcomes = Outcomes()
    room = await media.start_call(call_setup("call_live_2", max_duration_s=6.0), outcomes)
    caller = Caller()
    await caller.join(media.url, media.caller_token(room, "caller"))
    try:
        await asyncio.wait_for(caller.disconnected.wait(), 30)
        await asyncio.wait_for(outcomes.arrived.wait(), 10)
    finally:
        await caller.leave()
    (outcome,) = outcomes.received
    assert [entry["role"] for entry in outcome.transcript_object] == ["agent"]
    assert outcome.e2e_latency == {}


@pytest.mark.asyncio
async def test_stop_ends_running_calls_and_reports_them(tmp_path):
    service = MediaService(tmp_path)
    await service.start()
    outcomes = Outcomes()
    room = await service.start_call(call_setup("call_live_3"), outcomes)
    caller = Caller()
    await caller.join(service.url, service.caller_token(room, "caller"))
    try:
        await caller.wait_until(lambda: bool(caller.updates()))
        await service.stop()
    finally:
        await caller.leave()
    assert len(outcomes.received) == 1
    assert outcomes.received[0].transcript_object[0]["content"] == GREETING


@pytest.mark.asyncio
async def test_agent_without_greeting_waits_for_the_caller(media, spoken_phrase):
    outcomes = Outcomes()
    room = await media.start_call(call_setup("call_live_4", greeting=""), outcomes)
    caller = Caller()
    await caller.join(media.url, media.caller_token(room, "caller"))
    try:
        await caller.wait_until(lambda: any(m["event_type"] == "metadata" for m in caller.messages))
        await caller.say(spoken_phrase)
        await caller.wait_until(lambda: any(len(u) >= 2 for u in caller.updates()))
    finally:
        await caller.leave()
    assert caller.updates()[0][0]["role"] == "user"
    assert [entry["role"] for entry in caller.updates()[-1]] == ["user", "agent"]
    await asyncio.wait_for(outcomes.arrived.wait(), 30)


@pytest.mark.asyncio
async def test_call_nobody_joins_is_ended(media, monkeypatch):
    monkeypatch.setattr(call_agent, "CALLER_JOIN_WAIT_S", 2.0)
    outcomes = Outcomes()
    await media.start_call(call_setup("call_live_5"), outcomes)
    await asyncio.wait_for(outcomes.arrived.wait(), 30)
    (outcome,) = outcomes.received
    assert outcome.transcript_object == [] and outcome.e2e_latency == {}


def _support_agent(api) -> dict:
    """The seeded support agent: states with edges, and the end-call tool."""
    llms = {llm["llm_websocket_url"]: llm for llm in api.ok("GET", "list-kelvra-llms")}
    return next(agent for agent in api.ok("GET", "list-agents")
                if llms.get(agent["llm_websocket_url"], {}).get("starting_state") == "identify_issue")


@pytest.mark.asyncio
async def test_agent_follows_an_edge_and_hangs_up_on_a_farewell(sandbox, api, caller_voice):
    agent = _support_agent(api)
    details = api.ok("POST", "v2/create-web-call", {"agent_id": agent["agent_id"]})
    caller = Caller()
    await caller.join(sandbox.media_url, details["access_token"])

    def replies() -> list[str]:
        updates = caller.updates()
        return [entry["content"] for entry in (updates[-1] if updates else []) if entry["role"] == "agent"]
    try:
        await caller.wait_until(lambda: any(m["event_type"] == "agent_stop_talking" for m in caller.messages))
        assert replies() == ["Hi, thanks for calling Northwind Internet support. What can I help you with today?"]
        # "problem" is a keyword of the edge to the troubleshooting state.
        await caller.say(caller_voice("I have a problem with my internet."))
        await caller.wait_until(lambda: len(replies()) == 2)
        assert "Walk the caller through restarting the router" in replies()[1], replies()
        await caller.say(caller_voice("Thanks for your help, goodbye."))
        await asyncio.wait_for(caller.disconnected.wait(), 30)
    finally:
        await caller.leave()
    assert replies()[2].endswith(FAREWELL_REPLY), replies()

    call = await _finished_call(api, details["call_id"])
    assert call["disconnection_reason"] == "agent_hangup"
    assert call["transcript"].split("\n")[-1] == "Agent: " + replies()[2]
    # The farewell was played to its end before the agent left.
    assert len(call["agent_turn_timings"]) == 2


@pytest.mark.asyncio
async def test_caller_talking_over_the_agent_stops_it(media, caller_voice):
    greeting = " ".join(["Hello, this is Ada from the sandbox, speaking at some length on purpose."] * 4)
    outcomes = Outcomes()
    room = await media.start_call(call_setup("call_live_6", greeting=greeting), outcomes)
    caller = Caller()
    await caller.join(media.url, media.caller_token(room, "caller"))
    try:
        await caller.wait_until(lambda: caller.agent_audio_peak > 1000)
        started = next(at for at, peak in caller.agent_frames if peak > 1000)
        await caller.say(caller_voice("Sorry, one question."))
        await caller.wait_until(lambda: [m["event_type"] for m in caller.messages].count("agent_stop_talking") >= 1)
        stopped_message_at = time.monotonic()
        # The answer to the interruption follows: then the caller hangs up.
        await caller.wait_until(lambda: any(len(u) >= 3 for u in caller.updates()))
        await caller.wait_until(lambda: [m["event_type"] for m in caller.messages].count("agent_stop_talking") >= 2)
    finally:
        await caller.leave()
    # The greeting takes about 16 s; the caller spoke a second or so into it.
    assert stopped_message_at - started < 8.0
    last_loud = max(at for at, peak in caller.agent_frames if peak > 1000 and at < stopped_message_at)
    stop_ms = (last_loud - caller.spoke_at) * 1000
    print(f"the agent's audio went silent {stop_ms:.0f} ms after the caller's voice began")
    assert stop_ms < 1000, stop_ms
    await asyncio.wait_for(outcomes.arrived.wait(), 30)
    (outcome,) = outcomes.received
    assert outcome.disconnection_reason == "user_hangup"
    assert [entry["role"] for entry in outcome.transcript_object][:3] == ["agent", "user", "agent"]
