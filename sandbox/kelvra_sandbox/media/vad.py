"""Energy-based voice activity detection that cuts a stream into utterances."""
from __future__ import annotations

import collections
from dataclasses import dataclass

import numpy as np

from .audio_format import LISTEN_FRAME_SAMPLES, LISTEN_SAMPLE_RATE

_FRAME_S = LISTEN_FRAME_SAMPLES / LISTEN_SAMPLE_RATE


@dataclass(frozen=True)
class SpeechSegment:
    samples: np.ndarray   # int16 mono at LISTEN_SAMPLE_RATE, with a short lead-in and the trailing pause
    start_s: float        # stream time of the first sample of `samples`
    speech_start_s: float  # stream time at which voiced audio began
    speech_end_s: float   # stream time at which voiced audio ended


def frame_level_dbfs(frame: np.ndarray) -> float:
    rms = float(np.sqrt(np.mean(np.square(frame.astype(np.float64))))) if frame.size else 0.0
    return 20.0 * np.log10(max(rms, 1.0) / 32768.0)


class VoiceActivitySegmenter:
    """Feeds on 16 kHz mono audio of any chunk size and returns finished utterances.

    A 10 ms frame is voiced when it is louder than both an absolute floor and
    the tracked background level plus a margin; the background level starts at
    the first frame's. An utterance starts after a few
    voiced frames in a row and ends after a pause of `pause_s`.
    """

    def __init__(self, *, min_level_dbfs: float = -45.0, noise_margin_db: float = 12.0,
                 start_frames: int = 3, pause_s: float = 0.6, lead_in_s: float = 0.2,
                 min_speech_s: float = 0.2, max_segment_s: float = 15.0) -> None:
        self._min_level_dbfs = min_level_dbfs
        self._noise_margin_db = noise_margin_db
        self._start_frames = start_frames
        self._pause_frames = round(pause_s / _FRAME_S)
        self._min_speech_frames = round(min_speech_s / _FRAME_S)
        self._max_segment_frames = round(max_segment_s / _FRAME_S)
        self._lead_in: collections.deque[np.ndarray] = collections.deque(maxlen=round(lead_in_s / _FRAME_S))
        self._noise_floor_dbfs: float | None = None
        self._pending = np.zeros(0, dtype=np.int16)
        self._frames_seen = 0
        self._segment: list[np.ndarray] = []
        self._segment_first_frame = 0
        self._speech_first_frame = 0
        self._voiced_run = 0
        self._voiced_frames = 0
        self._pause_run = 0

    def feed(self, samples: np.ndarray) -> list[SpeechSegment]:
        self._pending = np.concatenate([self._pending, samples.astype(np.int16, copy=False)])
        finished = []
        while self._pending.size >= LISTEN_FRAME_SAMPLES:
            frame = self._pending[:LISTEN_FRAME_SAMPLES]
            self._pending = self._pending[LISTEN_FRAME_SAMPLES:]
            segment = self._feed_frame(frame)
            if segment is not None:
                finished.append(segment)
        return finished

    @property
    def in_speech(self) -> bool:
        """Whether an utterance has started and not yet ended."""
        return bool(self._segment)

    def flush(self) -> SpeechSegment | None:
        """Ends the stream: returns the utterance in progress, if long enough."""
        return self._close_segment() if self._segment else None

    def _feed_frame(self, frame: np.ndarray) -> SpeechSegment | None:
        voiced = self._is_voiced(frame)
        self._frames_seen += 1
        if not self._segment:
            return self._wait_for_speech(frame, voiced)
        self._segment.append(frame)
        if voiced:
            self._voiced_frames += 1
            self._pause_run = 0
        else:
            self._pause_run += 1
        if self._pause_run >= self._pause_frames or len(self._segment) >= self._max_segment_frames:
            return self._close_segment()
        return None

    def _wait_for_speech(self, frame: np.ndarray, voiced: bool) -> None:
        self._lead_in.append(frame)
        self._voiced_run = self._voiced_run + 1 if voiced else 0
        if self._voiced_run < self._start_frames:
            return None
        self._segment = list(self._lead_in)
        self._segment_first_frame = self._frames_seen - len(self._segment)
        self._speech_first_frame = self._frames_seen - self._voiced_run
        self._voiced_frames = self._voiced_run
        self._pause_run = 0
        self._voiced_run = 0
        self._lead_in.clear()
        return None

    def _close_segment(self) -> SpeechSegment | None:
        frames, self._segment = self._segment, []
        if self._voiced_frames < self._min_speech_frames:
            return None
        speech_end_frame = self._segment_first_frame + len(frames) - self._pause_run
        return SpeechSegment(
            samples=np.concatenate(frames),
            start_s=self._segment_first_frame * _FRAME_S,
            speech_start_s=self._speech_first_frame * _FRAME_S,
            speech_end_s=speech_end_frame * _FRAME_S)

    def _is_voiced(self, frame: np.ndarray) -> bool:
        level = frame_level_dbfs(frame)
        if self._noise_floor_dbfs is None:
            self._noise_floor_dbfs = level
        voiced = level > max(self._min_level_dbfs, self._noise_floor_dbfs + self._noise_margin_db)
        # The background level follows quiet stretches at once and rises only
        # slowly (2 dB/s), so a steady noise becomes background but speech does not.
        if level < self._noise_floor_dbfs:
            self._noise_floor_dbfs = level
        else:
            self._noise_floor_dbfs += 0.02
        return voiced
