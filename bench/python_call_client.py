"""A web call on LiveKit's official Python SDK, the reference for the call
benchmark: creates the call through the REST API, joins its room, publishes a
WAV file as the microphone in real time, plays nothing, and leaves after the
given number of seconds. Prints "state: connecting" when it sends the
create-web-call request and "state: connected" once the room is connected,
as `kelvra call` does.

    python_call_client.py AGENT_ID MIC.wav SECONDS
The REST base URL, media URL and API key come from KELVRA_BASE_URL,
KELVRA_MEDIA_URL and KELVRA_API_KEY."""
import asyncio
import json
import os
import sys
import time
import urllib.request
import wave

import numpy as np
from livekit import rtc


def create_web_call(agent_id: str) -> dict:
    request = urllib.request.Request(
        os.environ["KELVRA_BASE_URL"] + "v2/create-web-call", data=json.dumps({"agent_id": agent_id}).encode(),
        headers={"Authorization": "Bearer " + os.environ["KELVRA_API_KEY"], "Content-Type": "application/json"})
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    with opener.open(request, timeout=60) as response:
        return json.load(response)


def wav_at_48k(path: str) -> np.ndarray:
    with wave.open(path) as wav:
        rate = wav.getframerate()
        samples = np.frombuffer(wav.readframes(wav.getnframes()), dtype=np.int16)
    return np.interp(np.arange(0, samples.size / rate, 1 / 48000), np.arange(samples.size) / rate,
                     samples).astype(np.int16)


async def main(agent_id: str, microphone: str, seconds: float) -> None:
    started = time.monotonic()
    # Set up before the call starts, as kelvra call readies its media engine.
    room = rtc.Room()
    print("state: connecting", flush=True)
    details = await asyncio.to_thread(create_web_call, agent_id)
    await room.connect(os.environ["KELVRA_MEDIA_URL"], details["access_token"])
    print("state: connected", flush=True)
    source = rtc.AudioSource(48000, 1)
    track = rtc.LocalAudioTrack.create_audio_track("microphone", source)
    await room.local_participant.publish_track(track, rtc.TrackPublishOptions(source=rtc.TrackSource.SOURCE_MICROPHONE))
    audio = wav_at_48k(microphone)
    deadline = started + seconds
    frame = 480
    position = 0
    while time.monotonic() < deadline:
        chunk = audio[position:position + frame] if position < audio.size else np.zeros(frame, np.int16)
        if chunk.size < frame:
            chunk = np.pad(chunk, (0, frame - chunk.size))
        position += frame
        await source.capture_frame(rtc.AudioFrame(chunk.tobytes(), 48000, 1, frame))
    await room.disconnect()
    print("state: disconnected", flush=True)


if __name__ == "__main__":
    asyncio.run(main(sys.argv[1], sys.argv[2], float(sys.argv[3])))
