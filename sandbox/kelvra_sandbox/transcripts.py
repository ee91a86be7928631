"""Call transcripts: their plain-text form ("Agent: ..." / "User: ..." lines), word timings of
scripted lines, and latency statistics."""
from __future__ import annotations

import random

_SPEAKERS = {"agent": "Agent", "user": "User"}


def transcript_text(segments: list[dict]) -> str:
    return "\n".join(
        f"{_SPEAKERS.get(segment['role'], segment['role'].capitalize())}: {segment['content']}"
        for segment in segments)


def timed_segments(lines: list[tuple[str, str]], rng: random.Random) -> tuple[list[dict], float]:
    """Transcript segments with word timings for scripted lines, and the call's length in seconds."""
    segments = []
    clock = rng.uniform(0.3, 0.8)
    for role, content in lines:
        words = []
        for word in content.split():
            end = clock + rng.uniform(0.18, 0.42)
            words.append({"word": word, "start": round(clock, 3), "end": round(end, 3)})
            clock = end + rng.uniform(0.02, 0.08)
        segments.append({"role": role, "content": content, "words": words})
        clock += rng.uniform(0.5, 1.4)
    return segments, clock


def latency_statistics(samples: list[float]) -> dict:
    """End-to-end latency statistics in the platform's form; {} without samples."""
    if not samples:
        return {}
    ordered = sorted(samples)

    def percentile(fraction: float) -> float:
        return round(ordered[min(len(ordered) - 1, int(fraction * len(ordered)))], 3)

    return {"p50": percentile(0.5), "p90": percentile(0.9), "p95": percentile(0.95),
            "max": round(ordered[-1], 3), "min": round(ordered[0], 3), "num": len(ordered)}
