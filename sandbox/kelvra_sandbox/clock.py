"""Platform time: signed 64-bit milliseconds since the epoch."""
import time


def now_ms() -> int:
    return time.time_ns() // 1_000_000
