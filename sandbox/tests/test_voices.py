"""The voice catalogue with its generated avatars and spoken previews."""
import io
import struct
import urllib.parse
import wave

import pytest

from sandbox_client import ApiClient

PROVIDERS = {"11labs", "openai", "deepgram"}
VOICE_KEYS = {"previewVoiceUrl", "voiceName", "accent", "scenario", "avatarUrl", "providerVoiceId", "provider",
              "voiceId", "gender"}


@pytest.fixture
def voices(api):
    return api.ok("GET", "get-all-voices")


def _public_get(sandbox, url: str):
    """Fetches an absolute URL of the sandbox without any key."""
    assert url.startswith(sandbox.base_url)
    return ApiClient(sandbox.base_url, "").get(url.removeprefix(sandbox.base_url), key=None)


def test_catalogue_has_camel_case_voices_of_three_providers(voices):
    real = [voice for voice in voices if "test" not in voice["voiceId"].lower()]
    assert len(real) >= 40
    assert {voice["provider"] for voice in real} == PROVIDERS
    for provider in PROVIDERS:
        assert {voice["gender"] for voice in real if voice["provider"] == provider} == {"female", "male"}
    for voice in voices:
        assert VOICE_KEYS <= set(voice) and all(isinstance(voice[key], str) for key in VOICE_KEYS)
        assert voice["voiceId"].startswith(voice["provider"] + "-")
    assert any("age" not in voice for voice in real)
    assert len({voice["voiceId"] for voice in voices}) == len(voices)


def test_a_new_agents_voice_is_in_the_catalogue(voices):
    """Quillet's "+" creates an agent with this voice; the editor and the call screen look it up here."""
    ryan = next((voice for voice in voices if voice["voiceId"] == "11labs-Ryan"), None)
    assert ryan is not None and (ryan["voiceName"], ryan["provider"]) == ("Ryan", "11labs")


def test_catalogue_has_voices_the_client_leaves_out(voices):
    test_ids = [voice["voiceId"] for voice in voices if "test" in voice["voiceId"].lower()]
    assert len(test_ids) >= 2
    assert any("test" not in voice_id and "TEST" not in voice_id for voice_id in test_ids)


def test_media_urls_are_absolute_under_the_sandbox(sandbox, voices):
    for voice in voices:
        folder = f"{sandbox.base_url}voices/{urllib.parse.quote(voice['voiceId'], safe='')}/"
        assert voice["avatarUrl"] == folder + "avatar.png"
        assert voice["previewVoiceUrl"] == folder + "preview.wav"


def test_avatar_is_a_png_served_without_a_key(sandbox, voices):
    reply = _public_get(sandbox, voices[0]["avatarUrl"])
    assert reply.status == 200 and reply.headers["Content-Type"] == "image/png"
    assert reply.body.startswith(b"\x89PNG\r\n\x1a\n")
    width, height = struct.unpack(">II", reply.body[16:24])
    assert width == height > 32
    assert _public_get(sandbox, voices[1]["avatarUrl"]).body != reply.body


def test_preview_is_speech_in_a_wav_and_is_kept(sandbox, voices):
    voice = voices[2]
    first = _public_get(sandbox, voice["previewVoiceUrl"])
    assert first.status == 200 and first.headers["Content-Type"].startswith("audio/wav")
    with wave.open(io.BytesIO(first.body)) as audio:
        seconds = audio.getnframes() / audio.getframerate()
        samples = audio.readframes(audio.getnframes())
    assert 1.0 < seconds < 20.0
    assert max(samples[1::2]) > 8  # high bytes of 16-bit samples: not silence
    cached = list((sandbox.data_dir / "voice-previews").glob("*.wav"))
    assert cached
    assert _public_get(sandbox, voice["previewVoiceUrl"]).body == first.body


@pytest.mark.parametrize("path", ["voices/openai-Nobody/avatar.png", "voices/openai-Nobody/preview.wav",
                                  "voices/..%2F..%2Fapi-key/preview.wav"])
def test_unknown_voice_media_is_404(api, path):
    reply = api.get(path, key=None)
    assert reply.status == 404 and reply.error_message
