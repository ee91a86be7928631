"""Offline speech recognition with PocketSphinx and the English model its package ships."""
from __future__ import annotations

import re
import threading
from dataclasses import dataclass

import numpy as np

from .audio_format import LISTEN_SAMPLE_RATE
from .speech import TimedWord

_FILLERS = re.compile(r"^(<s>|</s>|<sil>|\[.*\]|\+\+.*\+\+)$")
_ALTERNATE_PRONUNCIATION = re.compile(r"\(\d+\)$")


@dataclass(frozen=True)
class Recognition:
    text: str
    words: list[TimedWord]  # times in seconds from the start of the recognised audio


class SpeechRecognizer:
    """One decoder, used by one thread at a time; building it takes about a second."""

    def __init__(self) -> None:
        from pocketsphinx import Decoder

        self._decoder = Decoder(samprate=LISTEN_SAMPLE_RATE, loglevel="FATAL")
        self._frame_rate = int(self._decoder.config["frate"])
        self._lock = threading.Lock()

    def transcribe(self, samples: np.ndarray) -> Recognition:
        with self._lock:
            self._decoder.start_utt()
            self._decoder.process_raw(samples.astype("<i2").tobytes(), full_utt=True)
            self._decoder.end_utt()
            words = [
                TimedWord(_ALTERNATE_PRONUNCIATION.sub("", segment.word),
                          round(segment.start_frame / self._frame_rate, 3),
                          round((segment.end_frame + 1) / self._frame_rate, 3))
                for segment in self._decoder.seg() if not _FILLERS.match(segment.word)]
        return Recognition(text=" ".join(word.word for word in words), words=words)
