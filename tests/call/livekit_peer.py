"""A LiveKit participant built on LiveKit's own Python SDK, for the room
client's end-to-end test: it publishes a 440 Hz tone as its microphone,
sends a data message with a topic every 300 ms, and prints "heard audio"
once it has received a second of loud audio from another participant.
It runs until it is stopped.

usage: livekit_peer.py URL TOKEN TOPIC
"""
import asyncio
import sys

import numpy as np
from livekit import rtc

RATE = 48000
FRAME = 480


async def main(url: str, token: str, topic: str) -> None:
    room = rtc.Room()
    listening: list[asyncio.Task] = []

    async def listen(track: rtc.Track) -> None:
        loud = 0
        async for event in rtc.AudioStream(track, sample_rate=RATE, num_channels=1):
            samples = np.frombuffer(event.frame.data, dtype=np.int16)
            loud += int(np.count_nonzero(np.abs(samples) > 1000))
            if loud > RATE:
                print("heard audio", flush=True)
                return

    @room.on("track_subscribed")
    def on_track_subscribed(track: rtc.Track, *_args) -> None:
        if track.kind == rtc.TrackKind.KIND_AUDIO:
            listening.append(asyncio.ensure_future(listen(track)))

    await room.connect(url, token, rtc.RoomOptions(auto_subscribe=True))
    print("connected", flush=True)

    source = rtc.AudioSource(RATE, 1)
    track = rtc.LocalAudioTrack.create_audio_track("tone", source)
    options = rtc.TrackPublishOptions(source=rtc.TrackSource.SOURCE_MICROPHONE)
    await room.local_participant.publish_track(track, options)
    print("published", flush=True)

    async def tone() -> None:
        start = 0
        while True:
            samples = np.arange(start, start + FRAME)
            data = (np.sin(2 * np.pi * 440 * samples / RATE) * 16000).astype(np.int16)
            start += FRAME
            await source.capture_frame(rtc.AudioFrame(data.tobytes(), RATE, 1, FRAME))

    playing = asyncio.create_task(tone())
    try:
        while True:
            await room.local_participant.publish_data(b'{"type":"hello"}', reliable=True, topic=topic)
            await asyncio.sleep(0.3)
    finally:
        playing.cancel()
        await room.disconnect()


if __name__ == "__main__":
    asyncio.run(main(sys.argv[1], sys.argv[2], sys.argv[3]))
