"""The platform's agent in one call: joins the room as "server", speaks and listens."""
from __future__ import annotations

import asyncio
import collections
import contextlib
import logging
import time
from dataclasses import dataclass

import numpy as np
from livekit import rtc

from . import call_events
from ..recordings import StereoRecorder
from .audio_format import LISTEN_SAMPLE_RATE, OUTPUT_FRAME_SAMPLES, OUTPUT_SAMPLE_RATE, resample
from .conversation import Conversation, Reply
from .records import (AGENT_HANGUP, CALLER_DROPPED, MAX_DURATION_REACHED, NO_CALLER, SANDBOX_STOPPED, USER_HANGUP,
                      CallOutcome, CallSetup, TurnTiming)
from .recognizer import SharedRecognizer, SpeechRecognizer
from .speech import synthesize
from .transcript import CallTranscript, latency_summary
from .vad import SpeechSegment, VoiceActivitySegmenter, frame_level_dbfs

AGENT_IDENTITY = "server"
# A 10 ms frame of the agent's voice louder than this counts as audible: the
# level the caller's side takes for the start of a reply.
AUDIBLE_LEVEL_DBFS = -45.0
# How many of the caller's 10 ms frames the agent remembers the arrival of:
# more than the pause that ends an utterance.
_ARRIVALS_KEPT = 300
# A call nobody joins is ended rather than kept open until its time limit.
CALLER_JOIN_WAIT_S = 60.0
# The caller's side may not know the agent yet when it joined first: data from a
# participant it has not heard of cannot be attributed. Once the caller has
# subscribed to the agent's voice it knows the agent, so the agent waits for
# that before its first message, but not forever.
_CALLER_LISTENING_WAIT_S = 10.0
# A caller whose connection dropped (rather than one who hung up) may rejoin
# the same room with the same identity within this time.
CALLER_REJOIN_WAIT_S = 30.0
# What the agent answers when it cannot hear at all.
HEARING_FAILED_REPLY = ("Sorry, I cannot hear anything: my speech recognition model could not be loaded. "
                        "Please check the sandbox's log.")

log = logging.getLogger(__name__)


@dataclass(frozen=True)
class _Heard:
    segment: SpeechSegment
    offset_s: float  # call time of the segment's stream time zero
    detected_s: float  # call time at which the segmenter closed it
    speech_heard_s: float  # call time at which the frame with its last voiced audio was processed


@dataclass(frozen=True)
class _Answering:
    """What a reply answers: the caller's utterance and when the agent knew it had ended."""
    turn: int
    speech_end_s: float  # call time
    detected_s: float  # call time
    speech_heard_s: float  # call time


def first_audible_sample(samples: np.ndarray) -> int:
    """Where the first audible 10 ms frame of 48 kHz speech starts (its length when none is)."""
    for first in range(0, samples.size, OUTPUT_FRAME_SAMPLES):
        if frame_level_dbfs(samples[first:first + OUTPUT_FRAME_SAMPLES]) > AUDIBLE_LEVEL_DBFS:
            return first
    return samples.size


def lead_in_ms(samples: np.ndarray) -> int:
    """The silence before the first audible 10 ms frame of 48 kHz speech."""
    return first_audible_sample(samples) * 1000 // OUTPUT_SAMPLE_RATE


class CallAgent:
    def __init__(self, setup: CallSetup, *, url: str, token: str, recognizer: SharedRecognizer) -> None:
        self._setup = setup
        self._recognizer = recognizer
        self._conversation = Conversation(setup.plan)
        self._url = url
        self._token = token
        self._room = rtc.Room()
        self._voice = rtc.AudioSource(OUTPUT_SAMPLE_RATE, 1)
        self._transcript = CallTranscript()
        self._recorder = StereoRecorder(LISTEN_SAMPLE_RATE)
        self._latencies_s: list[float] = []
        self._turn_timings: list[TurnTiming] = []
        self._heard: asyncio.Queue[_Heard] = asyncio.Queue()
        self._caller_identity: str | None = None
        self._caller_joined = asyncio.Event()
        self._caller_listening = asyncio.Event()
        self._ended = asyncio.Event()
        self._disconnection_reason: str | None = None
        # Set when the caller starts an utterance: one that starts while the
        # agent speaks interrupts it.
        self._caller_started = asyncio.Event()
        self.vanished = False
        self._listening: asyncio.Task | None = None
        self._awaiting_rejoin: asyncio.TimerHandle | None = None
        self._started_at = 0.0

    def end(self, reason: str = SANDBOX_STOPPED) -> None:
        """Asks the running call to end; run() then returns its outcome. The first reason given stands."""
        if self._disconnection_reason is None:
            self._disconnection_reason = reason
        self._ended.set()

    def vanish(self) -> None:
        """Ends the call as a crash would: the agent leaves, and the room is not closed after it."""
        self.vanished = True
        self.end(SANDBOX_STOPPED)

    async def run(self) -> CallOutcome:
        self._started_at = asyncio.get_running_loop().time()
        call = asyncio.create_task(self._hold_call())
        ended = asyncio.create_task(self._ended.wait())
        try:
            done, _ = await asyncio.wait({call, ended}, timeout=self._setup.max_duration_s,
                                         return_when=asyncio.FIRST_COMPLETED)
            if not done:
                log.info("call %s reached its time limit", self._setup.call_id)
                self.end(MAX_DURATION_REACHED)
        finally:
            for task in (call, ended):
                task.cancel()
            await asyncio.gather(call, ended, return_exceptions=True)
            await self._leave()
        if not call.cancelled() and call.exception() is not None:
            log.error("call %s failed", self._setup.call_id, exc_info=call.exception())
        return CallOutcome(end_timestamp=int(time.time() * 1000),
                           transcript_object=self._transcript.as_records(),
                           e2e_latency=latency_summary(self._latencies_s),
                           turn_timings=[timing.as_record() for timing in self._turn_timings],
                           recording_wav=self._recorder.wav(self._call_time()) if self._started_at else b"",
                           disconnection_reason=self._disconnection_reason or SANDBOX_STOPPED)

    async def _hold_call(self) -> None:
        self._watch_room()
        await self._room.connect(self._url, self._token, rtc.RoomOptions(auto_subscribe=True))
        for participant in self._room.remote_participants.values():
            self._notice(participant)
        track = rtc.LocalAudioTrack.create_audio_track("agent-voice", self._voice)
        await self._room.local_participant.publish_track(
            track, rtc.TrackPublishOptions(source=rtc.TrackSource.SOURCE_MICROPHONE))
        await self._converse()

    def _watch_room(self) -> None:
        room = self._room
        room.on("participant_connected", self._notice)
        room.on("local_track_subscribed", lambda _track: self._caller_listening.set())
        room.on("participant_disconnected", self._on_participant_left)
        room.on("track_subscribed", self._on_track_subscribed)
        room.on("disconnected", lambda *_: self.end(SANDBOX_STOPPED))

    def _notice(self, participant: rtc.RemoteParticipant) -> None:
        if self._caller_identity is None and participant.identity != AGENT_IDENTITY:
            self._caller_identity = participant.identity
            self._caller_joined.set()
        if participant.identity == self._caller_identity and self._awaiting_rejoin is not None:
            log.info("caller of call %s is back", self._setup.call_id)
            self._awaiting_rejoin.cancel()
            self._awaiting_rejoin = None

    def _on_participant_left(self, participant: rtc.RemoteParticipant) -> None:
        if participant.identity != self._caller_identity:
            return
        if participant.disconnect_reason == rtc.DisconnectReason.CLIENT_INITIATED:
            self.end(USER_HANGUP)
            return
        log.info("caller of call %s dropped; waiting %.0f s for a rejoin", self._setup.call_id, CALLER_REJOIN_WAIT_S)
        if self._awaiting_rejoin is None:
            self._awaiting_rejoin = asyncio.get_running_loop().call_later(CALLER_REJOIN_WAIT_S, self.end,
                                                                          CALLER_DROPPED)

    def _on_track_subscribed(self, track: rtc.Track, _publication, participant: rtc.RemoteParticipant) -> None:
        self._notice(participant)
        if participant.identity == self._caller_identity and track.kind == rtc.TrackKind.KIND_AUDIO \
                and (self._listening is None or self._listening.done()):
            self._listening = asyncio.create_task(self._listen(track))

    def _call_time(self) -> float:
        return asyncio.get_running_loop().time() - self._started_at

    async def _converse(self) -> None:
        # The model loads while the caller joins and hears the greeting.
        self._recognizer.start()
        try:
            await asyncio.wait_for(self._caller_joined.wait(), timeout=CALLER_JOIN_WAIT_S)
        except asyncio.TimeoutError:
            log.info("nobody joined call %s", self._setup.call_id)
            self.end(NO_CALLER)
            return
        with contextlib.suppress(asyncio.TimeoutError):
            await asyncio.wait_for(self._caller_listening.wait(), timeout=_CALLER_LISTENING_WAIT_S)
        await self._send(call_events.metadata_event(self._setup))
        # An empty greeting means the agent lets the caller speak first.
        if self._setup.greeting.strip():
            await self._say(self._setup.greeting)
        turn = 0
        while True:
            heard = await self._heard.get()
            segment = heard.segment
            reply = await self._answer(heard)
            if self._setup.reply_delay_ms:
                await asyncio.sleep(self._setup.reply_delay_ms / 1000)
            turn += 1
            await self._say(reply.text, answering=_Answering(turn, segment.speech_end_s + heard.offset_s,
                                                             heard.detected_s, heard.speech_heard_s))
            if reply.ends_call:
                log.info("the agent of call %s ends it", self._setup.call_id)
                self.end(AGENT_HANGUP)
                return

    async def _answer(self, heard: _Heard) -> Reply:
        try:
            recognizer: SpeechRecognizer = await self._recognizer.get()
        except Exception:
            log.exception("the speech recognition model could not be loaded")
            return Reply(HEARING_FAILED_REPLY, self._conversation.state)
        segment = heard.segment
        recognition = await asyncio.to_thread(recognizer.transcribe, segment.samples, self._setup.boosted_keywords)
        if recognition.text:
            self._transcript.add("user", recognition.text, recognition.words,
                                 offset_s=segment.start_s + heard.offset_s)
            await self._send_transcript()
        return self._conversation.reply_to(recognition.text)

    async def _listen(self, track: rtc.Track) -> None:
        """Cuts the caller's audio into utterances and queues each with its offset into the call."""
        segmenter = VoiceActivitySegmenter()
        stream = rtc.AudioStream.from_track(track=track, sample_rate=LISTEN_SAMPLE_RATE, num_channels=1)
        stream_position_s = 0.0
        speaking = False
        # (stream time at a frame's end, call time at which it was processed)
        arrivals: collections.deque[tuple[float, float]] = collections.deque(maxlen=_ARRIVALS_KEPT)

        def heard(segment: SpeechSegment, offset_s: float) -> _Heard:
            now_s = self._call_time()
            processed_s = next((at_s for end_s, at_s in arrivals if end_s >= segment.speech_end_s), now_s)
            return _Heard(segment, offset_s, now_s, processed_s)

        try:
            async for event in stream:
                samples = np.frombuffer(event.frame.data, dtype=np.int16)
                self._recorder.add(0, samples, at_s=self._call_time() - samples.size / LISTEN_SAMPLE_RATE)
                stream_position_s += samples.size / LISTEN_SAMPLE_RATE
                arrivals.append((stream_position_s, self._call_time()))
                # Re-anchored on every frame, so gaps in the stream do not skew the times.
                offset_s = self._call_time() - stream_position_s
                for segment in segmenter.feed(samples):
                    self._heard.put_nowait(heard(segment, offset_s))
                if segmenter.in_speech and not speaking:
                    self._caller_started.set()
                speaking = segmenter.in_speech
            # The caller took the microphone away, perhaps mid-sentence.
            last = segmenter.flush()
            if last is not None:
                self._heard.put_nowait(heard(last, self._call_time() - stream_position_s))
        finally:
            await stream.aclose()

    async def _say(self, text: str, *, answering: _Answering | None = None) -> None:
        speech = await synthesize(text, sentence_pause_ms=self._setup.reply_pause_ms if answering else 0)
        await self._send(call_events.talking_event(True))
        started_s = self._call_time()
        if answering is not None:
            self._latencies_s.append(max(0.0, started_s - answering.speech_end_s))
        self._transcript.add("agent", text, speech.words, offset_s=started_s)
        self._recorder.add(1, resample(speech.samples, OUTPUT_SAMPLE_RATE, LISTEN_SAMPLE_RATE), at_s=started_s)
        await self._send_transcript()
        self._caller_started.clear()
        speaking = asyncio.create_task(self._play(speech.samples, answering))
        interrupted = asyncio.create_task(self._caller_started.wait())
        try:
            await asyncio.wait({speaking, interrupted}, return_when=asyncio.FIRST_COMPLETED)
        finally:
            interrupted.cancel()
            if not speaking.done():
                # The caller talks over the agent: what is queued is dropped
                # at once rather than played to its end.
                speaking.cancel()
                self._voice.clear_queue()
                log.info("the caller of call %s interrupted the agent", self._setup.call_id)
            await asyncio.gather(speaking, interrupted, return_exceptions=True)
        await self._send(call_events.talking_event(False))

    async def _play(self, samples: np.ndarray, answering: _Answering | None) -> None:
        first_handed_s = self._call_time()
        audible = first_audible_sample(samples)
        timed = answering is None
        for first in range(0, samples.size, OUTPUT_FRAME_SAMPLES):
            if not timed and first >= audible:
                self._turn_timings.append(self._turn_timing(answering, samples, first_handed_s))
                timed = True
            chunk = samples[first:first + OUTPUT_FRAME_SAMPLES]
            if chunk.size < OUTPUT_FRAME_SAMPLES:
                chunk = np.pad(chunk, (0, OUTPUT_FRAME_SAMPLES - chunk.size))
            await self._voice.capture_frame(rtc.AudioFrame(
                chunk.tobytes(), OUTPUT_SAMPLE_RATE, 1, OUTPUT_FRAME_SAMPLES))
        if not timed:  # a reply with nothing audible in it
            self._turn_timings.append(self._turn_timing(answering, samples, first_handed_s))
        await self._voice.wait_for_playout()

    def _turn_timing(self, answering: _Answering, samples: np.ndarray, first_handed_s: float) -> TurnTiming:
        """Taken just before the reply's first audible frame goes to the audio source."""
        delay_ms = self._setup.reply_delay_ms
        return TurnTiming(
            turn=answering.turn,
            end_of_speech_ms=round((answering.detected_s - answering.speech_end_s) * 1000),
            processing_ms=round((first_handed_s - answering.detected_s) * 1000) - delay_ms,
            reply_delay_ms=delay_ms,
            lead_in_ms=lead_in_ms(samples),
            heard_to_reply_ms=round((self._call_time() - answering.speech_heard_s) * 1000))

    async def _send_transcript(self) -> None:
        await self._send(call_events.update_event(self._transcript.as_messages()))

    async def _send(self, payload: bytes) -> None:
        await self._room.local_participant.publish_data(payload, reliable=True)

    async def _leave(self) -> None:
        if self._awaiting_rejoin is not None:
            self._awaiting_rejoin.cancel()
        if self._listening is not None:
            self._listening.cancel()
            with contextlib.suppress(asyncio.CancelledError, Exception):
                await self._listening
        with contextlib.suppress(Exception):
            await self._room.disconnect()
        with contextlib.suppress(Exception):
            await self._voice.aclose()
