"""The call's transcript, latency statistics and event messages."""
import json

import pytest

from kelvra_sandbox.media import CallSetup
from kelvra_sandbox.media.call_events import metadata_event, talking_event, update_event
from kelvra_sandbox.media.conversation import ConversationPlan
from kelvra_sandbox.media.speech import TimedWord
from kelvra_sandbox.media.transcript import CallTranscript, latency_summary


@pytest.mark.parametrize("latencies, expected", [
    ([], {}),
    ([0.8], {"p50": 0.8, "p90": 0.8, "p95": 0.8, "max": 0.8, "min": 0.8, "num": 1}),
    ([1.0, 2.0, 3.0, 4.0, 5.0], {"p50": 3.0, "p90": 4.6, "p95": 4.8, "max": 5.0, "min": 1.0, "num": 5}),
    ([2.0, 1.0], {"p50": 1.5, "p90": 1.9, "p95": 1.95, "max": 2.0, "min": 1.0, "num": 2}),
])
def test_latency_summary(latencies, expected):
    assert latency_summary(latencies) == expected


def test_transcript_shifts_word_times_into_the_call():
    transcript = CallTranscript()
    transcript.add("agent", "Hi there", [TimedWord("Hi", 0.1, 0.3), TimedWord("there", 0.3, 0.6)], offset_s=2.0)
    transcript.add("user", "hello", [TimedWord("hello", 0.0, 0.4)], offset_s=5.25)
    assert transcript.as_messages() == [{"role": "agent", "content": "Hi there"},
                                        {"role": "user", "content": "hello"}]
    assert transcript.as_records() == [
        {"role": "agent", "content": "Hi there",
         "words": [{"word": "Hi", "start": 2.1, "end": 2.3}, {"word": "there", "start": 2.3, "end": 2.6}]},
        {"role": "user", "content": "hello", "words": [{"word": "hello", "start": 5.25, "end": 5.65}]},
    ]


def test_event_messages_are_json_objects_with_an_event_type():
    setup = CallSetup("call_1", "agent_1", "Ada", "voice-1", "Hi", ConversationPlan(), 60)
    metadata = json.loads(metadata_event(setup))
    assert metadata["event_type"] == "metadata"
    assert metadata["metadata"]["call_id"] == "call_1"
    assert json.loads(talking_event(True)) == {"event_type": "agent_start_talking"}
    assert json.loads(talking_event(False)) == {"event_type": "agent_stop_talking"}
    transcript = [{"role": "agent", "content": "Grüß dich"}]
    assert json.loads(update_event(transcript).decode("utf-8")) == {"event_type": "update", "transcript": transcript}
