"""Speaking with espeak-ng and hearing with the Whisper model, on real audio."""
import asyncio
import concurrent.futures
import json
import re

import numpy as np
import pytest

from kelvra_sandbox.media.audio_format import LISTEN_SAMPLE_RATE, OUTPUT_SAMPLE_RATE, resample
from kelvra_sandbox.media.conversation import words_of
from kelvra_sandbox.media.recognizer import SpeechRecognizer, Tokens, fetch_model, model_name
from kelvra_sandbox.media.speech import spread_word_times, synthesize


@pytest.fixture(scope="module")
def recognizer():
    return SpeechRecognizer()


@pytest.mark.asyncio
async def test_synthesized_speech_is_audible_with_word_times_inside_it():
    speech = await synthesize("Hello, this is the sandbox agent speaking.")
    assert speech.samples.dtype == np.int16
    assert 1.0 < speech.duration_s < 6.0
    assert np.abs(speech.samples).max() > 3000
    assert [w.word for w in speech.words] == ["Hello", "this", "is", "the", "sandbox", "agent", "speaking"]
    times = [t for w in speech.words for t in (w.start, w.end)]
    assert times == sorted(times)
    assert 0.0 <= times[0] and times[-1] <= speech.duration_s + 1e-3


@pytest.mark.asyncio
async def test_a_sentence_pause_is_silence_between_the_sentences():
    together = await synthesize("You said: hello. What else can I do for you?")
    paused = await synthesize("You said: hello. What else can I do for you?", sentence_pause_ms=2000)
    pause = 2 * OUTPUT_SAMPLE_RATE
    loud = np.concatenate([[0], np.cumsum(np.abs(paused.samples.astype(np.int32)) > 64)])
    silent = np.flatnonzero(loud[pause:] == loud[:-pause])  # where `pause` samples in a row are quiet
    assert silent.size, "no 2 s of silence in the reply"
    first_sentence_end = paused.words[2].end * OUTPUT_SAMPLE_RATE
    second_sentence_start = paused.words[3].start * OUTPUT_SAMPLE_RATE
    assert first_sentence_end <= silent[0] and silent[0] + pause <= second_sentence_start
    assert paused.duration_s > together.duration_s + 1.5
    assert [w.word for w in paused.words] == [w.word for w in together.words]


@pytest.mark.asyncio
@pytest.mark.parametrize("text", ["--version", "-w /tmp/x.wav hello", "--help"])
async def test_text_that_looks_like_options_is_spoken(text):
    speech = await synthesize(text)
    assert speech.duration_s > 0.3
    assert np.abs(speech.samples).max() > 1000


@pytest.mark.parametrize("text, start, end, expected", [
    ("a bb", 1.0, 4.0, [("a", 1.0, 2.0), ("bb", 2.0, 4.0)]),
    ("Hi!", 0.5, 1.0, [("Hi", 0.5, 1.0)]),
    ("", 0.0, 1.0, []),
])
def test_word_times_share_the_span_by_length(text, start, end, expected):
    assert [(w.word, w.start, w.end) for w in spread_word_times(text, start, end)] == expected


@pytest.mark.asyncio
@pytest.mark.parametrize("said, boosted, key_words", [
    ("I want to book a table for two at seven.", (), {"book", "table"}),
    ("My internet has been slow since yesterday evening, can you help?", (), {"internet", "slow", "yesterday"}),
    ("Thanks for your help, goodbye.", (), {"goodbye"}),
    # A word the model mishears ("the root of") unless the agent's boosted keywords name it.
    ("The router light is blinking red.", ("Northwind", "router"), {"router", "light", "blinking"}),
])
async def test_recognizer_hears_the_key_words_of_synthesized_speech(recognizer, said, boosted, key_words):
    speech = await synthesize(said)
    audio = np.concatenate([np.zeros(LISTEN_SAMPLE_RATE // 5, np.int16),
                            resample(speech.samples, OUTPUT_SAMPLE_RATE, LISTEN_SAMPLE_RATE),
                            np.zeros(LISTEN_SAMPLE_RATE // 2, np.int16)])
    recognition = recognizer.transcribe(audio, boosted)
    assert key_words <= set(words_of(recognition.text)), recognition.text
    assert [w.word for w in recognition.words] == re.findall(r"[\w'’-]+", recognition.text)
    duration = audio.size / LISTEN_SAMPLE_RATE
    times = [t for w in recognition.words for t in (w.start, w.end)]
    assert times == sorted(times) and 0.0 <= times[0] and times[-1] <= duration


# The ids are those of the model's own tokenizer (tokenizer.json, read by the tokenizers package).
@pytest.mark.parametrize("text, ids", [
    (" Northwind, router.", [2258, 7972, 11, 20264, 13]),
    (" I'll book 2 tables!", [314, 1183, 1492, 362, 8893, 0]),
    ("Grüß dich", [8642, 9116, 39683, 36638]),
])
def test_tokens_encode_as_the_models_tokenizer_and_decode_back(text, ids):
    folder = fetch_model(model_name())
    tokens = Tokens(json.loads((folder / "vocab.json").read_text(encoding="utf-8")),
                    (folder / "merges.txt").read_text(encoding="utf-8"))
    assert tokens.encode(text) == ids
    assert tokens.text(ids) == text


@pytest.mark.parametrize("noise_level", [0, 30])
def test_recognizer_hears_nothing_in_silence_or_a_faint_hiss(recognizer, noise_level):
    audio = np.random.default_rng(7).normal(0, noise_level, LISTEN_SAMPLE_RATE * 2).astype(np.int16)
    assert recognizer.transcribe(audio).text == ""


def test_recognizer_is_shared_by_concurrent_calls(recognizer):
    speech = asyncio.run(synthesize("Goodbye."))
    audio = resample(speech.samples, OUTPUT_SAMPLE_RATE, LISTEN_SAMPLE_RATE)
    with concurrent.futures.ThreadPoolExecutor(3) as pool:
        heard = list(pool.map(lambda _: recognizer.transcribe(audio).text, range(3)))
    assert len(set(heard)) == 1 and "goodbye" in words_of(heard[0]), heard


@pytest.mark.parametrize("from_rate, to_rate", [(22050, 48000), (48000, 16000), (16000, 16000)])
def test_resampling_keeps_duration_and_pitch(from_rate, to_rate):
    t = np.arange(from_rate) / from_rate
    tone = (10000 * np.sin(2 * np.pi * 440 * t)).astype(np.int16)
    out = resample(tone, from_rate, to_rate)
    assert out.size == to_rate
    spectrum = np.abs(np.fft.rfft(out.astype(np.float64)))
    assert np.fft.rfftfreq(out.size, 1 / to_rate)[spectrum.argmax()] == pytest.approx(440, abs=2)
