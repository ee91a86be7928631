"""Speech synthesis with espeak-ng."""
from __future__ import annotations

import asyncio
import io
import re
import wave
from dataclasses import dataclass

import numpy as np

from .audio_format import OUTPUT_SAMPLE_RATE, resample

ESPEAK_VOICE = "en-us"
_SILENCE_LEVEL = 64  # int16 amplitude under which espeak-ng's lead-in and tail count as silence


@dataclass(frozen=True)
class TimedWord:
    word: str
    start: float
    end: float


@dataclass(frozen=True)
class SynthesizedSpeech:
    samples: np.ndarray       # int16 mono at OUTPUT_SAMPLE_RATE
    words: list[TimedWord]    # times in seconds from the first sample

    @property
    def duration_s(self) -> float:
        return self.samples.size / OUTPUT_SAMPLE_RATE


class SpeechSynthesisError(RuntimeError):
    pass


async def synthesize(text: str, *, sentence_pause_ms: int = 0) -> SynthesizedSpeech:
    """Speaks `text`; with a pause, each sentence on its own and that much silence between them."""
    sentences = _sentences(text) if sentence_pause_ms else [text]
    pause = np.zeros(sentence_pause_ms * OUTPUT_SAMPLE_RATE // 1000, dtype=np.int16)
    pieces: list[np.ndarray] = []
    words: list[TimedWord] = []
    for sentence in sentences:
        if pieces:
            pieces.append(pause)
        offset_s = sum(piece.size for piece in pieces) / OUTPUT_SAMPLE_RATE
        samples = await _speak(sentence)
        words += [TimedWord(word.word, round(word.start + offset_s, 3), round(word.end + offset_s, 3))
                  for word in spread_word_times(sentence, *voiced_span(samples, OUTPUT_SAMPLE_RATE))]
        pieces.append(samples)
    return SynthesizedSpeech(samples=np.concatenate(pieces), words=words)


def _sentences(text: str) -> list[str]:
    return [sentence for sentence in re.split(r"(?<=[.!?])\s+", text.strip()) if sentence] or [text]


async def _speak(text: str) -> np.ndarray:
    # The text goes in on standard input, never as an argument, so no text can
    # be taken for an espeak-ng option.
    process = await asyncio.create_subprocess_exec(
        "espeak-ng", "-v", ESPEAK_VOICE, "--stdin", "--stdout",
        stdin=asyncio.subprocess.PIPE, stdout=asyncio.subprocess.PIPE, stderr=asyncio.subprocess.PIPE)
    wav_bytes, errors = await process.communicate(text.encode("utf-8"))
    if process.returncode != 0:
        raise SpeechSynthesisError(f"espeak-ng failed: {errors.decode(errors='replace').strip()}")
    samples, sample_rate = read_wav(wav_bytes)
    return resample(samples, sample_rate, OUTPUT_SAMPLE_RATE)


def read_wav(wav_bytes: bytes) -> tuple[np.ndarray, int]:
    """Returns the first channel of a 16-bit PCM WAV as int16 samples, and its rate."""
    with wave.open(io.BytesIO(wav_bytes)) as wav:
        if wav.getsampwidth() != 2:
            raise SpeechSynthesisError("expected 16-bit PCM audio")
        frames = np.frombuffer(wav.readframes(wav.getnframes()), dtype="<i2")
        return frames[:: wav.getnchannels()].astype(np.int16), wav.getframerate()


def voiced_span(samples: np.ndarray, sample_rate: int, *, silence_level: int = _SILENCE_LEVEL) -> tuple[float, float]:
    """From the first to the last sample louder than `silence_level`, in seconds (all of it when none is)."""
    loud = np.flatnonzero(np.abs(samples.astype(np.int32)) > silence_level)
    if loud.size == 0:
        return 0.0, samples.size / sample_rate
    return loud[0] / sample_rate, (loud[-1] + 1) / sample_rate


def spread_word_times(text: str, start: float, end: float) -> list[TimedWord]:
    """Shares the span [start, end] among the words in proportion to their length."""
    words = re.findall(r"[\w'’-]+", text)
    total_letters = sum(len(word) for word in words)
    timed, position = [], start
    for word in words:
        length = (end - start) * len(word) / total_letters
        timed.append(TimedWord(word, round(position, 3), round(position + length, 3)))
        position += length
    return timed
