"""Offline speech recognition with a Whisper model in ONNX form, fetched by name from the model hub.

The model's files are downloaded once into the standard Hugging Face cache
and read from there afterwards. onnxruntime runs the encoder and the merged
decoder (greedy decoding with the decoder's key-value cache); the log-mel
features are computed here with numpy, so no deep-learning framework is
needed.
"""
from __future__ import annotations

import asyncio
import json
import os
import pathlib
import re
from dataclasses import dataclass

import numpy as np

from .audio_format import LISTEN_SAMPLE_RATE
from .speech import TimedWord, spread_word_times, voiced_span

DEFAULT_MODEL = "onnx-community/whisper-tiny.en"
# Names another model of the same layout (an onnx-community Whisper export).
MODEL_ENV = "KELVRA_SANDBOX_WHISPER_MODEL"
_MODEL_FILES = ("onnx/encoder_model.onnx", "onnx/decoder_model_merged.onnx", "vocab.json", "merges.txt",
                "generation_config.json", "preprocessor_config.json", "config.json")
# Whisper hears 30 s windows; an utterance is cut by the voice activity
# detector long before that (its segments are at most 15 s).
_WINDOW_S = 30
_MAX_TOKENS = 120
_MAX_CONTEXT_TOKENS = 100
_SILENCE_LEVEL = 200  # int16 amplitude under which the utterance's lead-in and tail count as silence
# Whisper's answers to audio with no words in it, written as if they were speech.
_NON_SPEECH = re.compile(r"^\W*(\[[^\]]*\]|\([^)]*\)|you)?\W*$", re.IGNORECASE)


@dataclass(frozen=True)
class Recognition:
    text: str
    words: list[TimedWord]  # times in seconds from the start of the recognised audio


def model_name() -> str:
    return os.environ.get(MODEL_ENV, "").strip() or DEFAULT_MODEL


def fetch_model(name: str) -> pathlib.Path:
    """The folder holding the model's files, downloaded into the Hugging Face cache on first use."""
    from huggingface_hub import snapshot_download

    return pathlib.Path(snapshot_download(name, allow_patterns=list(_MODEL_FILES)))


class SharedRecognizer:
    """The one recognizer of a sandbox process, loaded in a worker thread on first use (or on `start`).

    onnxruntime's sessions may be run from several threads at once, so the
    calls of the process share it.
    """

    def __init__(self, name: str | None = None) -> None:
        self._name = name
        self._loading: asyncio.Future[SpeechRecognizer] | None = None

    def start(self) -> None:
        if self._loading is None:
            self._loading = asyncio.ensure_future(asyncio.to_thread(SpeechRecognizer, self._name))
            # A failure is reported to each call that asks for the recognizer.
            self._loading.add_done_callback(lambda loading: loading.cancelled() or loading.exception())

    async def get(self) -> SpeechRecognizer:
        self.start()
        return await asyncio.shield(self._loading)


class SpeechRecognizer:
    """One model, shared by the calls of a process; loading it takes about a second once downloaded."""

    def __init__(self, name: str | None = None) -> None:
        import onnxruntime

        folder = fetch_model(name or model_name())
        options = onnxruntime.SessionOptions()
        # Two threads keep a reply quick on a small machine without taking
        # every core from the LiveKit server and the other calls.
        options.intra_op_num_threads = min(2, os.cpu_count() or 1)
        options.log_severity_level = 3
        providers = ["CPUExecutionProvider"]
        self._encoder = onnxruntime.InferenceSession(str(folder / _MODEL_FILES[0]), options, providers=providers)
        self._decoder = onnxruntime.InferenceSession(str(folder / _MODEL_FILES[1]), options, providers=providers)
        self._tokens = Tokens(json.loads((folder / "vocab.json").read_text(encoding="utf-8")),
                              (folder / "merges.txt").read_text(encoding="utf-8"))
        generation = json.loads((folder / "generation_config.json").read_text())
        features = json.loads((folder / "preprocessor_config.json").read_text())
        config = json.loads((folder / "config.json").read_text())
        self._prompt = [generation["decoder_start_token_id"]] + [
            token for _, token in sorted(generation.get("forced_decoder_ids") or [])]
        if generation.get("is_multilingual"):
            # Multilingual models are told the language and the task instead of guessing them.
            self._prompt = [generation["decoder_start_token_id"], generation["lang_to_id"]["<|en|>"],
                            generation["task_to_id"]["transcribe"], generation["no_timestamps_token_id"]]
        self._end_token = generation["eos_token_id"]
        self._previous_text_token = generation.get("prev_sot_token_id")
        self._suppressed = np.asarray(generation.get("suppress_tokens") or [], dtype=np.int64)
        self._begin_suppressed = np.asarray(generation.get("begin_suppress_tokens") or [], dtype=np.int64)
        # Everything from the end-of-text token up is a special token, never a word.
        self._first_special = self._end_token
        self._features = LogMelFeatures(n_fft=features["n_fft"], hop_length=features["hop_length"],
                                        n_mels=features["feature_size"])
        self._layers = config["decoder_layers"]
        self._heads = config["decoder_attention_heads"]
        self._head_size = config["d_model"] // self._heads

    def transcribe(self, samples: np.ndarray, keywords: tuple[str, ...] = ()) -> Recognition:
        """What was said in 16 kHz speech; `keywords` (an agent's boosted keywords) are words it may expect."""
        text = " ".join(self._decode(samples, self._context(keywords)).split())
        if not text or _NON_SPEECH.match(text):
            return Recognition(text="", words=[])
        return Recognition(text=text, words=spread_word_times(text, *voiced_span(samples, LISTEN_SAMPLE_RATE, silence_level=_SILENCE_LEVEL)))

    def _context(self, keywords: tuple[str, ...]) -> list[int]:
        """Whisper's "previous text" slot, given the keywords, makes it likelier to write them."""
        words = [" ".join(keyword.split()) for keyword in keywords if keyword.strip()]
        if not words or self._previous_text_token is None:
            return []
        return [self._previous_text_token, *self._tokens.encode(" " + ", ".join(words) + ".")][:_MAX_CONTEXT_TOKENS]

    def _decode(self, samples: np.ndarray, context: list[int]) -> str:
        audio = samples.astype(np.float32) / 32768.0
        features = self._features(audio[:_WINDOW_S * LISTEN_SAMPLE_RATE])[np.newaxis]
        (hidden,) = self._encoder.run(None, {"input_features": features})
        empty = np.zeros((1, self._heads, 0, self._head_size), dtype=np.float32)
        past = {f"past_key_values.{layer}.{part}.{kind}": empty
                for layer in range(self._layers) for part in ("decoder", "encoder") for kind in ("key", "value")}
        step_input = np.asarray([context + self._prompt], dtype=np.int64)
        generated: list[int] = []
        for step in range(_MAX_TOKENS):
            outputs = self._decoder.run(None, {"input_ids": step_input, "encoder_hidden_states": hidden,
                                               "use_cache_branch": np.asarray([step > 0]), **past})
            logits = outputs[0][0, -1].copy()
            logits[self._suppressed] = -np.inf
            if step == 0:
                logits[self._begin_suppressed] = -np.inf
            token = int(np.argmax(logits))
            if token == self._end_token:
                break
            generated.append(token)
            names = (output.name for output in self._decoder.get_outputs()[1:])
            for name, value in zip(names, outputs[1:]):
                key = name.replace("present.", "past_key_values.", 1)
                # The cross-attention cache is computed once, on the first step.
                if step == 0 or ".decoder." in key:
                    past[key] = value
            step_input = np.asarray([[token]], dtype=np.int64)
        return self._tokens.text([token for token in generated if token < self._first_special])


class Tokens:
    """Whisper's byte-level BPE tokens, to text and back.

    Each token is a run of bytes written with one printable character per
    byte; the characters map back to the bytes, and the bytes are UTF-8.
    """

    _WORD = re.compile(r"'s|'t|'re|'ve|'m|'ll|'d| ?[^\W\d_]+| ?\d+| ?[^\s\w]+|\s+(?!\S)|\s+")

    def __init__(self, vocabulary: dict[str, int], merges: str) -> None:
        self._ids = vocabulary
        self._pieces = {token: piece for piece, token in vocabulary.items()}
        printable = [*range(ord("!"), ord("~") + 1), *range(ord("¡"), ord("¬") + 1), *range(ord("®"), ord("ÿ") + 1)]
        others = [byte for byte in range(256) if byte not in printable]
        self._characters = {byte: chr(byte) for byte in printable}
        self._characters.update({byte: chr(256 + index) for index, byte in enumerate(others)})
        self._bytes = {character: byte for byte, character in self._characters.items()}
        pairs = [tuple(line.split()) for line in merges.splitlines() if line and not line.startswith("#")]
        self._ranks = {pair: rank for rank, pair in enumerate(pairs) if len(pair) == 2}

    def text(self, tokens: list[int]) -> str:
        characters = "".join(self._pieces.get(token, "") for token in tokens)
        return bytes(self._bytes[character] for character in characters if character in self._bytes).decode(
            "utf-8", errors="replace")

    def encode(self, text: str) -> list[int]:
        tokens: list[int] = []
        for word in self._WORD.findall(text):
            parts = [self._characters[byte] for byte in word.encode("utf-8")]
            while len(parts) > 1:
                ranked = [(self._ranks.get(pair, len(self._ranks)), index)
                          for index, pair in enumerate(zip(parts, parts[1:]))]
                rank, index = min(ranked)
                if rank == len(self._ranks):
                    break
                parts[index:index + 2] = [parts[index] + parts[index + 1]]
            tokens += [self._ids[part] for part in parts if part in self._ids]
        return tokens


class LogMelFeatures:
    """Whisper's input: the log-mel spectrogram of 30 s of 16 kHz audio (zero-padded), scaled as it was trained."""

    def __init__(self, *, n_fft: int, hop_length: int, n_mels: int) -> None:
        self._n_fft = n_fft
        self._hop = hop_length
        # A periodic Hann window, as the model's training used.
        self._window = (0.5 - 0.5 * np.cos(2 * np.pi * np.arange(n_fft) / n_fft)).astype(np.float64)
        self._filters = slaney_mel_filters(LISTEN_SAMPLE_RATE, n_fft, n_mels)
        self._samples = _WINDOW_S * LISTEN_SAMPLE_RATE

    def __call__(self, audio: np.ndarray) -> np.ndarray:
        padded = np.zeros(self._samples, dtype=np.float64)
        padded[:audio.size] = audio
        centred = np.pad(padded, self._n_fft // 2, mode="reflect")
        frame_count = 1 + (centred.size - self._n_fft) // self._hop
        # Frames past the audio hold only the zero padding: their power is
        # zero, so only the frames that reach into the audio are transformed.
        audible = min(frame_count, (audio.size + self._n_fft) // self._hop + 1)
        frames = np.lib.stride_tricks.as_strided(
            centred, shape=(audible, self._n_fft), strides=(centred.strides[0] * self._hop, centred.strides[0]))
        power = np.zeros((frame_count, self._n_fft // 2 + 1))
        power[:audible] = np.abs(np.fft.rfft(frames * self._window, axis=1)) ** 2
        mel = self._filters @ power[:-1].T  # the last frame is dropped, as in training
        log_mel = np.log10(np.maximum(mel, 1e-10))
        log_mel = np.maximum(log_mel, log_mel.max() - 8.0)
        return ((log_mel + 4.0) / 4.0).astype(np.float32)


def slaney_mel_filters(sample_rate: int, n_fft: int, n_mels: int) -> np.ndarray:
    """Triangular mel filters on the Slaney scale, area-normalised: shape (n_mels, n_fft // 2 + 1)."""
    def hz_to_mel(hz: np.ndarray) -> np.ndarray:
        hz = np.asarray(hz, dtype=np.float64)
        linear = hz * 3.0 / 200.0
        log = 15.0 + np.log(np.maximum(hz, 1e-10) / 1000.0) / (np.log(6.4) / 27.0)
        return np.where(hz >= 1000.0, log, linear)

    def mel_to_hz(mel: np.ndarray) -> np.ndarray:
        linear = mel * 200.0 / 3.0
        log = 1000.0 * np.exp(np.log(6.4) / 27.0 * (mel - 15.0))
        return np.where(mel >= 15.0, log, linear)

    fft_hz = np.linspace(0, sample_rate / 2, n_fft // 2 + 1)
    edges_hz = mel_to_hz(np.linspace(hz_to_mel(0.0), hz_to_mel(sample_rate / 2), n_mels + 2))
    widths = np.diff(edges_hz)
    slopes = edges_hz[:, np.newaxis] - fft_hz[np.newaxis, :]
    rising = -slopes[:-2] / widths[:-1, np.newaxis]
    falling = slopes[2:] / widths[1:, np.newaxis]
    filters = np.maximum(0.0, np.minimum(rising, falling))
    return filters * (2.0 / (edges_hz[2:] - edges_hz[:-2]))[:, np.newaxis]
