"""Call recordings: stereo WAV files, the caller on the left channel and the agent on the right,
served without the API key at an address that only the call's record gives out."""
from __future__ import annotations

import io
import math
import pathlib
import re
import wave

import numpy as np

RECORDING_SAMPLE_RATE = 16000
_CALL_ID = re.compile(r"[A-Za-z0-9_]{1,100}")
_CHANNEL_OF_ROLE = {"user": 0, "agent": 1}


def recording_url(base_url: str, call_id: str) -> str:
    return f"{base_url}recordings/{call_id}.wav"


def recording_path(folder: pathlib.Path, call_id: str) -> pathlib.Path | None:
    """Where a call's recording is kept; None for an id that could name another file."""
    return folder / f"{call_id}.wav" if _CALL_ID.fullmatch(call_id) else None


class StereoRecorder:
    """Collects each side's audio at its time into the call and writes it as one stereo WAV."""

    def __init__(self, sample_rate: int = RECORDING_SAMPLE_RATE) -> None:
        self.sample_rate = sample_rate
        self._pieces: list[tuple[int, int, np.ndarray]] = []

    def add(self, channel: int, samples: np.ndarray, *, at_s: float) -> None:
        """Adds 16-bit mono `samples` at this rate to `channel` (0 caller, 1 agent) from `at_s` seconds."""
        if samples.size:
            self._pieces.append((channel, max(0, round(at_s * self.sample_rate)), samples.astype(np.int16)))

    def wav(self, length_s: float) -> bytes:
        """The call's `length_s` seconds: sound queued past the call's end was never heard, so it is left out."""
        length = round(length_s * self.sample_rate)
        mixed = np.zeros((length, 2), dtype=np.int32)
        for channel, start, samples in self._pieces:
            heard = samples[:max(0, length - start)]
            mixed[start:start + heard.size, channel] += heard
        return stereo_wav(np.clip(mixed, -32768, 32767).astype(np.int16), self.sample_rate)


def stereo_wav(frames: np.ndarray, sample_rate: int) -> bytes:
    out = io.BytesIO()
    with wave.open(out, "wb") as file:
        file.setnchannels(2)
        file.setsampwidth(2)
        file.setframerate(sample_rate)
        file.writeframes(frames.astype("<i2").tobytes())
    return out.getvalue()


def scripted_recording(call: dict) -> bytes:
    """A recording for a call that was never spoken (the seeded ones): a soft tone on the
    speaker's channel for each timed word, as long as the call."""
    recorder = StereoRecorder()
    rate = recorder.sample_rate
    for segment in call.get("transcript_object") or []:
        channel = _CHANNEL_OF_ROLE.get(segment["role"], 1)
        pitch = 330.0 if channel == 0 else 220.0
        for word in segment.get("words") or []:
            count = max(1, round((word["end"] - word["start"]) * rate))
            times = np.arange(count) / rate
            envelope = np.minimum(1.0, np.minimum(times, times[::-1]) * 50)
            tone = (6000 * envelope * np.sin(2 * math.pi * pitch * times)).astype(np.int16)
            recorder.add(channel, tone, at_s=word["start"])
    length_s = max(0, call.get("end_timestamp", call["start_timestamp"]) - call["start_timestamp"]) / 1000
    return recorder.wav(length_s)
