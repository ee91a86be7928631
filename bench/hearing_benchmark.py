"""How well and how fast the sandbox's agent hears callers synthesized by espeak-ng.

Speaks every sentence of sandbox/tests/data/caller_sentences.txt with
espeak-ng's default voice, cuts it as the agent's voice activity detector
would (lead-in and closing pause included), and prints per sentence what the
agent heard and the time it took to recognise it and compose its reply; then
the word error rate over all sentences, the model's load time and the median
and worst processing time per reply.
    bench/hearing_benchmark.py [--model NAME] [--rounds N] [--voice VOICE] [--keywords A,B]
"""
from __future__ import annotations

import argparse
import pathlib
import re
import subprocess
import sys
import time

import numpy as np

REPO = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(REPO / "sandbox"))

from kelvra_sandbox.media.audio_format import LISTEN_SAMPLE_RATE, resample  # noqa: E402
from kelvra_sandbox.media.conversation import Conversation, ConversationPlan  # noqa: E402
from kelvra_sandbox.media.recognizer import SpeechRecognizer, fetch_model, model_name  # noqa: E402
from kelvra_sandbox.media.speech import read_wav  # noqa: E402
from kelvra_sandbox.seed import END_CALL_TOOL  # noqa: E402

SENTENCES = REPO / "sandbox/tests/data/caller_sentences.txt"
_LEAD_IN_S = 0.2
_PAUSE_S = 0.6
# A configuration with states and an end-call tool, so a reply takes the longest path.
_PLAN = ConversationPlan.from_llm({
    "general_prompt": "You take table bookings.", "general_tools": [END_CALL_TOOL], "starting_state": "greet",
    "states": [{"name": "greet", "state_prompt": "Ask how many guests are coming.",
                "edges": [{"destination_state_name": "book", "description": "The caller wants to book a table."}]},
               {"name": "book", "state_prompt": "Confirm the booking.", "edges": []}]})
# Numbers as words, so "2" heard for "two" is no error.
_NUMBERS = dict(enumerate("zero one two three four five six seven eight nine ten eleven twelve".split()))


def caller_sentences() -> list[str]:
    lines = SENTENCES.read_text(encoding="utf-8").splitlines()
    return [line.strip() for line in lines if line.strip() and not line.startswith("#")]


def spoken(sentence: str, voice: str | None) -> np.ndarray:
    wav = subprocess.run(["espeak-ng", *(["-v", voice] if voice else []), "--stdin", "--stdout"],
                         input=sentence.encode(), capture_output=True, check=True).stdout
    samples, rate = read_wav(wav)
    voice = resample(samples, rate, LISTEN_SAMPLE_RATE)
    return np.concatenate([np.zeros(int(_LEAD_IN_S * LISTEN_SAMPLE_RATE), np.int16), voice,
                           np.zeros(int(_PAUSE_S * LISTEN_SAMPLE_RATE), np.int16)])


def words(text: str) -> list[str]:
    found = re.findall(r"[a-z0-9']+", text.lower().replace("’", "'"))
    return [_NUMBERS.get(int(word), word) if word.isdigit() else word for word in found]


def edit_distance(said: list[str], heard: list[str]) -> int:
    row = list(range(len(heard) + 1))
    for i, word in enumerate(said, 1):
        previous, row[0] = row[0], i
        for j, other in enumerate(heard, 1):
            previous, row[j] = row[j], min(row[j] + 1, row[j - 1] + 1, previous + (word != other))
    return row[-1]


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--model", default=model_name())
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--voice", help="an espeak-ng voice (default: espeak-ng's own default, as scenarios use)")
    parser.add_argument("--keywords", default="", help="boosted keywords, comma-separated (default: none)")
    args = parser.parse_args()
    started = time.perf_counter()
    fetch_model(args.model)
    fetched_s = time.perf_counter() - started
    started = time.perf_counter()
    recognizer = SpeechRecognizer(args.model)
    load_s = time.perf_counter() - started
    recognizer.transcribe(spoken("Hello.", args.voice))  # the first run sets up onnxruntime's buffers
    keywords = tuple(word.strip() for word in args.keywords.split(",") if word.strip())
    errors = total = 0
    timings_ms: list[float] = []
    for sentence in caller_sentences():
        audio = spoken(sentence, args.voice)
        for _ in range(args.rounds):
            conversation = Conversation(_PLAN)
            started = time.perf_counter()
            heard = recognizer.transcribe(audio, keywords).text
            conversation.reply_to(heard)
            timings_ms.append((time.perf_counter() - started) * 1000)
        said_words, heard_words = words(sentence), words(heard)
        distance = edit_distance(said_words, heard_words)
        errors += distance
        total += len(said_words)
        print(f"{'  ' if distance == 0 else f'{distance:2d}'} {sentence!r} -> {heard!r} "
              f"({np.median(timings_ms[-args.rounds:]):.0f} ms)")
    print(f"model {args.model}: fetch or cache check {fetched_s:.1f} s, load {load_s:.2f} s")
    print(f"word error rate {errors}/{total} = {100 * errors / total:.1f} %")
    print(f"processing per reply (recognition + reply): median {np.median(timings_ms):.0f} ms, "
          f"p90 {np.percentile(timings_ms, 90):.0f} ms, max {max(timings_ms):.0f} ms")
    return 0


if __name__ == "__main__":
    sys.exit(main())
