"""Call recordings: finished calls carry a recording address, served without the API key as a
stereo WAV (caller left, agent right) whose sound follows the record's word timings."""
import io
import urllib.parse
import wave

import numpy as np
import pytest

from kelvra_sandbox.recordings import StereoRecorder


def _recorded_calls(api):
    calls = api.ok("GET", "v2/list-calls?limit=1000")
    return [call for call in calls if call.get("recording_url")]


def _level(frames: np.ndarray, rate: int, start_s: float, end_s: float, channel: int) -> float:
    return float(np.abs(frames[int(start_s * rate):int(end_s * rate), channel].astype(np.float64)).mean())


def test_seeded_calls_play_their_words_on_the_speakers_channel(api):
    recorded = _recorded_calls(api)
    assert recorded
    failed = [call for call in api.ok("GET", "v2/list-calls?limit=1000") if call["call_status"] == "error"]
    assert failed and not any("recording_url" in call for call in failed)

    # The oldest: the seeded calls come before any call a test made.
    call = recorded[-1]
    address = urllib.parse.urlsplit(call["recording_url"])
    assert f"{address.scheme}://{address.netloc}/" == api.base_url
    reply = api.get(address.path.lstrip("/"), key=None)
    assert reply.status == 200 and reply.headers["Content-Type"] == "audio/wav"
    with wave.open(io.BytesIO(reply.body)) as file:
        assert (file.getnchannels(), file.getsampwidth()) == (2, 2)
        rate = file.getframerate()
        frames = np.frombuffer(file.readframes(file.getnframes()), dtype="<i2").reshape(-1, 2)
    assert len(frames) / rate == pytest.approx((call["end_timestamp"] - call["start_timestamp"]) / 1000, abs=0.01)
    for segment in call["transcript_object"]:
        speaking, silent = (1, 0) if segment["role"] == "agent" else (0, 1)
        word = segment["words"][0]
        middle = (word["start"] + word["end"]) / 2
        assert _level(frames, rate, middle - 0.05, middle + 0.05, speaking) > 1000
        assert _level(frames, rate, middle - 0.05, middle + 0.05, silent) == 0


@pytest.mark.parametrize("path", ["recordings/call_unknown.wav", "recordings/..%2Fsandbox.db.wav",
                                  "recordings/a.b.wav"])
def test_only_a_call_with_a_recording_has_one(api, path):
    assert api.get(path, key=None).status == 404


def test_the_recorder_places_each_side_at_its_time():
    recorder = StereoRecorder(1000)
    recorder.add(0, np.full(100, 200, dtype=np.int16), at_s=0.5)
    recorder.add(1, np.full(50, 30000, dtype=np.int16), at_s=0.55)
    recorder.add(1, np.full(50, 30000, dtype=np.int16), at_s=0.55)
    recorder.add(1, np.full(100, 1000, dtype=np.int16), at_s=0.95)
    with wave.open(io.BytesIO(recorder.wav(1.0))) as file:
        frames = np.frombuffer(file.readframes(file.getnframes()), dtype="<i2").reshape(-1, 2)
    # Sound queued past the end of the call is cut at the end.
    assert len(frames) == 1000 and frames[999].tolist() == [0, 1000]
    assert frames[499].tolist() == [0, 0] and frames[500].tolist() == [200, 0]
    # Overlapping sound on one side is mixed and clipped, not wrapped round.
    assert frames[560].tolist() == [200, 32767] and frames[600].tolist() == [0, 0]
