"""Sample formats shared by the agent's speaking and listening halves."""
from __future__ import annotations

import numpy as np

# What the agent publishes: 48 kHz mono in 10 ms frames.
OUTPUT_SAMPLE_RATE = 48000
OUTPUT_FRAME_SAMPLES = OUTPUT_SAMPLE_RATE // 100
# What the recogniser and the voice activity detector work on.
LISTEN_SAMPLE_RATE = 16000
LISTEN_FRAME_SAMPLES = LISTEN_SAMPLE_RATE // 100


def resample(samples: np.ndarray, from_rate: int, to_rate: int) -> np.ndarray:
    """Linear-interpolation resampling of 16-bit mono audio."""
    if from_rate == to_rate or samples.size == 0:
        return samples.astype(np.int16, copy=False)
    duration = samples.size / from_rate
    target_times = np.arange(int(round(duration * to_rate))) / to_rate
    source_times = np.arange(samples.size) / from_rate
    return np.interp(target_times, source_times, samples.astype(np.float64)).round().astype(np.int16)
