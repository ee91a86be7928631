"""The transcript of one call and its latency statistics."""
from __future__ import annotations

from dataclasses import dataclass

import numpy as np

from .speech import TimedWord


@dataclass(frozen=True)
class TranscriptEntry:
    role: str      # "agent" or "user"
    content: str
    words: list[TimedWord]


class CallTranscript:
    def __init__(self) -> None:
        self._entries: list[TranscriptEntry] = []

    def add(self, role: str, content: str, words: list[TimedWord], *, offset_s: float) -> None:
        """Adds an utterance whose word times count from `offset_s` seconds into the call."""
        shifted = [TimedWord(w.word, round(w.start + offset_s, 3), round(w.end + offset_s, 3)) for w in words]
        self._entries.append(TranscriptEntry(role, content, shifted))

    def as_messages(self) -> list[dict]:
        """The live form: role and content of each utterance."""
        return [{"role": entry.role, "content": entry.content} for entry in self._entries]

    def as_records(self) -> list[dict]:
        """The stored form, with word timings."""
        return [{"role": entry.role, "content": entry.content,
                 "words": [{"word": w.word, "start": w.start, "end": w.end} for w in entry.words]}
                for entry in self._entries]


def latency_summary(latencies_s: list[float]) -> dict:
    if not latencies_s:
        return {}
    values = np.asarray(latencies_s, dtype=np.float64)
    p50, p90, p95 = (round(float(p), 3) for p in np.percentile(values, [50, 90, 95]))
    return {"p50": p50, "p90": p90, "p95": p95,
            "max": round(float(values.max()), 3), "min": round(float(values.min()), 3),
            "num": int(values.size)}
