"""Cutting a caller's audio into utterances."""
import numpy as np
import pytest

from kelvra_sandbox.media.vad import VoiceActivitySegmenter

RATE = 16000


def tone(seconds, amplitude=8000, frequency=220.0):
    t = np.arange(int(seconds * RATE)) / RATE
    return (amplitude * np.sin(2 * np.pi * frequency * t)).astype(np.int16)


def silence(seconds):
    return np.zeros(int(seconds * RATE), dtype=np.int16)


def noise(seconds, amplitude, seed=1):
    return np.random.default_rng(seed).normal(0, amplitude, int(seconds * RATE)).astype(np.int16)


def segment_all(audio, chunk=480, **options):
    segmenter = VoiceActivitySegmenter(**options)
    segments = []
    for first in range(0, audio.size, chunk):
        segments += segmenter.feed(audio[first:first + chunk])
    tail = segmenter.flush()
    return segments + ([tail] if tail else [])


@pytest.mark.parametrize("audio, expected_spans", [
    pytest.param(np.concatenate([silence(0.5), tone(1.0), silence(1.0)]), [(0.5, 1.5)], id="one utterance"),
    pytest.param(np.concatenate([silence(0.3), tone(0.8), silence(1.0), tone(0.5), silence(1.0)]),
                 [(0.3, 1.1), (2.1, 2.6)], id="two utterances split by a long pause"),
    pytest.param(np.concatenate([silence(0.3), tone(0.5), silence(0.3), tone(0.5), silence(1.0)]),
                 [(0.3, 1.6)], id="short pause stays inside one utterance"),
    pytest.param(np.concatenate([silence(0.5), tone(0.05), silence(1.0)]), [], id="click is not speech"),
    pytest.param(silence(3.0), [], id="digital silence"),
    pytest.param(noise(4.0, 30), [], id="quiet background noise"),
    pytest.param(np.concatenate([silence(0.5), tone(1.0)]), [(0.5, 1.5)], id="speech cut off by the end of the stream"),
])
def test_utterance_boundaries(audio, expected_spans):
    spans = [(s.speech_start_s, s.speech_end_s) for s in segment_all(audio)]
    assert len(spans) == len(expected_spans)
    for (start, end), (expected_start, expected_end) in zip(spans, expected_spans):
        assert start == pytest.approx(expected_start, abs=0.05)
        assert end == pytest.approx(expected_end, abs=0.05)


def test_speech_over_steady_background_noise_is_found():
    background = noise(6.0, 300)
    speech = np.concatenate([silence(3.0), tone(1.0, amplitude=10000), silence(2.0)])
    spans = [(s.speech_start_s, s.speech_end_s) for s in segment_all(background + speech)]
    assert len(spans) == 1
    assert spans[0][0] == pytest.approx(3.0, abs=0.1)
    assert spans[0][1] == pytest.approx(4.0, abs=0.1)


def test_segment_audio_matches_its_times_and_keeps_a_lead_in():
    audio = np.concatenate([silence(1.0), tone(1.0), silence(1.0)])
    (segment,) = segment_all(audio)
    assert segment.start_s < segment.speech_start_s
    first_sample = round(segment.start_s * RATE)
    assert np.array_equal(segment.samples, audio[first_sample:first_sample + segment.samples.size])


def test_chunk_size_does_not_change_the_result():
    audio = np.concatenate([silence(0.4), tone(0.7), silence(0.9), tone(0.4), silence(1.0)])
    by_chunk = {chunk: [(s.start_s, s.speech_end_s) for s in segment_all(audio, chunk=chunk)]
                for chunk in (97, 160, 480, 4000)}
    assert len(set(map(tuple, by_chunk.values()))) == 1


def test_endless_speech_is_cut_at_the_maximum_length():
    spans = [(s.speech_start_s, s.speech_end_s) for s in segment_all(np.concatenate([silence(0.5), tone(5.0)]), max_segment_s=2.0)]
    assert len(spans) >= 2
    assert all(end - start <= 2.0 + 1e-9 for start, end in spans)
