"""Speaking with espeak-ng and hearing with PocketSphinx, on real audio."""
import numpy as np
import pytest

from kelvra_sandbox.media.audio_format import LISTEN_SAMPLE_RATE, OUTPUT_SAMPLE_RATE, resample
from kelvra_sandbox.media.recognizer import SpeechRecognizer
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
async def test_recognizer_hears_words_in_synthesized_speech(recognizer):
    speech = await synthesize("hello can you hear me")
    audio = resample(speech.samples, OUTPUT_SAMPLE_RATE, LISTEN_SAMPLE_RATE)
    recognition = recognizer.transcribe(audio)
    assert recognition.words
    assert recognition.text == " ".join(w.word for w in recognition.words)
    assert all(not w.word.startswith(("<", "[")) and "(" not in w.word for w in recognition.words)
    duration = audio.size / LISTEN_SAMPLE_RATE
    assert all(0.0 <= w.start < w.end <= duration + 0.02 for w in recognition.words)


@pytest.mark.parametrize("from_rate, to_rate", [(22050, 48000), (48000, 16000), (16000, 16000)])
def test_resampling_keeps_duration_and_pitch(from_rate, to_rate):
    t = np.arange(from_rate) / from_rate
    tone = (10000 * np.sin(2 * np.pi * 440 * t)).astype(np.int16)
    out = resample(tone, from_rate, to_rate)
    assert out.size == to_rate
    spectrum = np.abs(np.fft.rfft(out.astype(np.float64)))
    assert np.fft.rfftfreq(out.size, 1 / to_rate)[spectrum.argmax()] == pytest.approx(440, abs=2)
