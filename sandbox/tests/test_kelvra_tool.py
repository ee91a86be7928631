"""The kelvra command-line tool against the sandbox: every subcommand of the
REST API in one walk through an LLM configuration, an agent, calls and a
phone number, plus the platform's refusals as exit codes."""
import json
import os
import pathlib
import shlex
import socket
import subprocess

import pytest

REPO = pathlib.Path(__file__).resolve().parents[2]
KELVRA = pathlib.Path(os.environ.get("KELVRA_TOOL", REPO / "build" / "dev" / "tools" / "kelvra" / "kelvra"))

pytestmark = pytest.mark.skipif(not KELVRA.exists(), reason=f"{KELVRA} is not built (scripts/build)")


class Kelvra:
    def __init__(self, sandbox):
        self.environment = {**os.environ, "KELVRA_BASE_URL": sandbox.base_url,
                            "KELVRA_MEDIA_URL": sandbox.media_url, "KELVRA_API_KEY": sandbox.api_key,
                            "ASAN_OPTIONS": "detect_leaks=0"}
        self.api_key = sandbox.api_key

    def run(self, *arguments, body=None):
        done = subprocess.run([str(KELVRA), *arguments], input=json.dumps(body) if body is not None else "",
                              capture_output=True, text=True, env=self.environment, timeout=60)
        assert self.api_key not in done.stdout + done.stderr
        return done

    def ok(self, *arguments, body=None):
        done = self.run(*arguments, body=body)
        assert done.returncode == 0, done.stderr
        assert done.stderr == ""
        return json.loads(done.stdout) if done.stdout else None


@pytest.fixture
def kelvra(sandbox):
    return Kelvra(sandbox)


def test_every_subcommand_against_the_sandbox(kelvra):
    assert isinstance(kelvra.ok("list-agents"), list)
    voices = kelvra.ok("get-all-voices")
    assert voices and not any("test" in voice["voiceId"].lower() for voice in voices)
    assert all(voice["age"] for voice in voices)

    llm = kelvra.ok("create-llm", body={"general_prompt": "You sell tea.", "begin_message": "Hello from the tool.",
                                        "model": "gpt-4o",
                                        "states": [{"name": "greet", "state_prompt": "Greet.", "edges": []}],
                                        "starting_state": "greet"})
    assert llm["model"] == "gpt-4o" and llm["llm_websocket_url"]
    assert kelvra.ok("get-llm", llm["llm_id"])["general_prompt"] == "You sell tea."
    updated_llm = kelvra.ok("update-llm", llm["llm_id"], body={"model": "gpt-4o-mini"})
    assert updated_llm["model"] == "gpt-4o-mini"
    assert "general_prompt" not in updated_llm and "states" not in updated_llm
    assert llm["llm_id"] in [each["llm_id"] for each in kelvra.ok("list-llms")]

    agent = kelvra.ok("create-agent", body={"agent_name": "Tool Agent", "voice_id": voices[0]["voiceId"],
                                            "llm_websocket_url": llm["llm_websocket_url"]})
    assert (agent["voice_speed"], agent["language"], agent["enable_backchannel"]) == (1.0, "en-US", True)
    assert kelvra.ok("get-agent", agent["agent_id"]) == agent
    renamed = kelvra.ok("update-agent", agent["agent_id"], body={"agent_name": "Renamed"})
    assert renamed["agent_name"] == "Renamed" and renamed["voice_id"] == agent["voice_id"]

    web_call = kelvra.ok("create-web-call", agent["agent_id"])
    assert web_call["call_type"] == "web_call" and web_call["access_token"]
    assert kelvra.ok("get-call", web_call["call_id"])["agent_id"] == agent["agent_id"]
    calls = kelvra.ok("list-calls", "--sort", "descending", "--limit", "3", "--agent", agent["agent_id"])
    assert [call["call_id"] for call in calls] == [web_call["call_id"]]
    registered = kelvra.ok("register-call", body={"agent_id": agent["agent_id"], "audio_websocket_protocol": "web",
                                                  "audio_encoding": "s16le", "sample_rate": 24000,
                                                  "end_call_after_silence_ms": 10000})
    assert registered["sample_rate"] == 24000

    number = kelvra.ok("create-phone-number", agent["agent_id"], "--area-code", "415")
    assert number["area_code"] == 415
    assert kelvra.ok("get-phone-number", number["phone_number"]) == number
    assert number in kelvra.ok("list-phone-numbers")
    assert kelvra.ok("update-phone-number", number["phone_number"], agent["agent_id"])["agent_id"] == agent["agent_id"]
    phone_call = kelvra.ok("create-phone-call", "--from", number["phone_number"], "--to", "+14155550101",
                           "--agent", agent["agent_id"], "--var", "customer=Zoë")
    assert phone_call["kelvra_llm_dynamic_variables"] == {"customer": "Zoë"}

    assert kelvra.ok("delete-phone-number", number["phone_number"]) is None
    assert kelvra.ok("delete-agent", agent["agent_id"]) is None
    assert kelvra.ok("delete-llm", llm["llm_id"]) is None
    assert agent["agent_id"] not in [each["agent_id"] for each in kelvra.ok("list-agents")]


@pytest.mark.parametrize("arguments, exit_code", [
    (("get-agent", "no-such-agent"), 7),
    (("get-call", "no/such?call"), 7),
    (("delete-llm", "no-such-llm"), 8),
    (("export-call", "no-such-call", "--format", "srt"), 7),
    (("export-call", "any-call", "--format", "docx"), 2),
])
def test_refusals_become_exit_codes(kelvra, arguments, exit_code):
    done = kelvra.run(*arguments)
    assert done.returncode == exit_code
    assert done.stdout == "" and done.stderr.startswith("error: ") and done.stderr.count("\n") == 1


def _agent_with_its_llm(kelvra, prompt):
    llm = kelvra.ok("create-llm", body={"general_prompt": prompt, "model": "gpt-4o",
                                        "states": [{"name": "greet", "state_prompt": "Greet.", "edges": []}],
                                        "starting_state": "greet"})
    voice = kelvra.ok("get-all-voices")[0]["voiceId"]
    agent = kelvra.ok("create-agent", body={"agent_name": "Exported Agent", "voice_id": voice, "voice_speed": 1.25,
                                            "llm_websocket_url": llm["llm_websocket_url"], "language": "de-DE"})
    return agent, llm


def test_export_agent_and_import_it_into_another_workspace(kelvra, sandbox_launcher, tmp_path):
    agent, llm = _agent_with_its_llm(kelvra, "You sell tea, exported.")
    exported = kelvra.run("export-agent", agent["agent_id"])
    assert exported.returncode == 0 and exported.stderr == "", exported.stderr
    file = json.loads(exported.stdout)
    assert (file["format"], file["version"]) == ("kelvra-agent", 1)
    assert "agent_id" not in file["agent"] and "llm_id" not in file["llm"]
    assert file["llm"]["general_prompt"] == llm["general_prompt"]
    path = tmp_path / "agent.json"
    path.write_text(exported.stdout)

    other = Kelvra(sandbox_launcher.start())
    imported = other.ok("import-agent", str(path))
    assert imported["agent_id"] != agent["agent_id"]
    assert (imported["agent_name"], imported["voice_speed"], imported["language"]) == \
        ("Exported Agent", 1.25, "de-DE")
    # The agent calls the configuration imported with it, not the source's.
    assert imported["llm_websocket_url"] != llm["llm_websocket_url"]
    configurations = [each for each in other.ok("list-llms")
                      if each["llm_websocket_url"] == imported["llm_websocket_url"]]
    assert [each["general_prompt"] for each in configurations] == [llm["general_prompt"]]
    assert configurations[0]["states"] == llm["states"]


def test_an_import_that_fails_halfway_leaves_nothing_behind(kelvra, api, tmp_path):
    agent, _ = _agent_with_its_llm(kelvra, "You sell tea, half imported.")
    path = tmp_path / "agent.json"
    path.write_text(kelvra.run("export-agent", agent["agent_id"]).stdout)
    agents_before = sorted(each["agent_id"] for each in kelvra.ok("list-agents"))
    llms_before = sorted(each["llm_id"] for each in kelvra.ok("list-llms"))
    # The configuration is created; the agent, the second request, fails.
    api.add_fault(path="/create-agent", kind="status", status=500,
                  body='{"error_message": "The agent store is full"}')
    try:
        done = kelvra.run("import-agent", str(path))
    finally:
        api.clear_faults()
    assert done.returncode == 7 and done.stdout == ""
    assert "Could not create the agent: The agent store is full" in done.stderr
    assert "was deleted again" in done.stderr
    assert sorted(each["agent_id"] for each in kelvra.ok("list-agents")) == agents_before
    assert sorted(each["llm_id"] for each in kelvra.ok("list-llms")) == llms_before


@pytest.mark.parametrize("content, message", [
    ('{"format": "something-else", "version": 1, "agent": {}}', "not an agent file"),
    ('{"format": "kelvra-agent", "version": 2, "agent": {"agent_name": "A", "voice_id": "v", '
     '"llm_websocket_url": "wss://x"}}', "version 2"),
    ("not JSON", "not a readable agent file"),
], ids=["other-format", "newer-version", "not-json"])
def test_import_agent_refuses_files_it_cannot_read(kelvra, tmp_path, content, message):
    path = tmp_path / "agent.json"
    path.write_text(content)
    agents_before = kelvra.ok("list-agents")
    done = kelvra.run("import-agent", str(path))
    assert done.returncode == 2 and message in done.stderr
    assert kelvra.ok("list-agents") == agents_before
def _timestamp_s(text: str) -> float:
    hours, minutes, rest = text.replace(",", ".").split(":")
    return int(hours) * 3600 + int(minutes) * 60 + float(rest)


def _cues(text: str, vtt: bool) -> list[tuple[float, float, str]]:
    """Subtitles read back: (start, end, "Speaker: words") per cue."""
    blocks = [block for block in text.split("\n\n") if block]
    if vtt:
        assert blocks.pop(0) == "WEBVTT"
    cues = []
    for number, block in enumerate(blocks, start=1):
        lines = block.split("\n")
        if not vtt:
            assert lines.pop(0) == str(number)
        start, end = lines[0].split(" --> ")
        words = lines[1]
        if vtt:
            speaker, _, words = words.removeprefix("<v ").partition(">")
            words = f"{speaker}: {words}"
        cues.append((_timestamp_s(start), _timestamp_s(end), words))
    return cues


def test_export_call_writes_each_format(kelvra):
    calls = kelvra.ok("list-calls", "--limit", "100")
    call = next(call for call in calls if call.get("transcript_object") and call.get("e2e_latency"))
    agent = kelvra.ok("get-agent", call["agent_id"])

    def exported(format_name):
        done = kelvra.run("export-call", call["call_id"], "--format", format_name)
        assert done.returncode == 0 and done.stderr == "", done.stderr
        return done.stdout

    assert json.loads(exported("json")) == kelvra.ok("get-call", call["call_id"])
    markdown = exported("md")
    assert markdown.startswith(f"# Call with {agent['agent_name']}\n")
    assert "- Status: Ended\n" in markdown and "## Transcript" in markdown
    expected_lines = [f"{segment['role'].capitalize()}: {segment['content']}" for segment in call["transcript_object"]]
    assert exported("txt") == "".join(line + "\n" for line in expected_lines)

    # Subtitles: every word in order, each cue spanning its words' timings.
    words = [(segment["role"].capitalize(), word) for segment in call["transcript_object"]
             for word in segment["words"]]
    for vtt in (False, True):
        cues = _cues(exported("vtt" if vtt else "srt"), vtt)
        position = 0
        for start, end, text in cues:
            speaker, _, spoken = text.partition(": ")
            cue_words = words[position:position + len(spoken.split())]
            position += len(cue_words)
            assert [word["word"] for _, word in cue_words] == spoken.split()
            assert {who for who, _ in cue_words} == {speaker}
            assert start == pytest.approx(cue_words[0][1]["start"], abs=0.001)
            assert end == pytest.approx(max(word["end"] for _, word in cue_words), abs=0.001)
        assert position == len(words)


def test_the_readme_example_in_a_new_shell(sandbox):
    # As the README has it: eval the start output, then run the tool in the
    # same shell, which sees only what the eval exported.
    environment = {name: value for name, value in os.environ.items() if not name.startswith("KELVRA_")}
    script = (f'eval "$(scripts/sandbox start --data {shlex.quote(str(sandbox.data_dir))})"\n'
              f"{shlex.quote(str(KELVRA))} list-agents")
    done = subprocess.run(["bash", "-c", script], cwd=REPO, capture_output=True, text=True,
                          env={**environment, "ASAN_OPTIONS": "detect_leaks=0"}, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stderr == ""
    listed = [agent["agent_id"] for agent in json.loads(done.stdout)]
    assert listed and listed == [agent["agent_id"] for agent in sandbox.client().ok("GET", "list-agents")]


def test_a_wrong_key_is_refused(kelvra):
    kelvra.environment["KELVRA_API_KEY"] = "not-the-key"
    done = kelvra.run("list-agents")
    assert done.returncode == 7 and done.stderr.startswith("error: ")


def test_call_holds_a_conversation_and_prints_its_events(kelvra, sandbox, tmp_path):
    if "kvloop0" not in {name for _, name in socket.if_nameindex()}:
        pytest.skip("live calls run in the loopback-only namespace of scripts/loopback-only")
    spoken, microphone, speaker = tmp_path / "spoken.wav", tmp_path / "phrase.wav", tmp_path / "heard.wav"
    subprocess.run(["espeak-ng", "-v", "en-us", "-w", str(spoken),
                    "hello can you hear me, I would like to book an appointment"], check=True)
    # The caller speaks after a pause, once the agent is there to hear it
    # (audio sent before the agent subscribes reaches nobody).
    subprocess.run(["sox", str(spoken), str(microphone), "pad", "1.5"], check=True)
    agent = kelvra.ok("list-agents")[0]["agent_id"]
    done = kelvra.run("call", agent, "--mic", str(microphone), "--speaker", str(speaker), "--seconds", "12")
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert lines.count("state: connecting") == 1 and lines.count("state: connected") == 1
    assert lines.index("state: connecting") < lines.index("state: connected") < lines.index("state: disconnected")
    assert "agent-talking: true" in lines and "agent-talking: false" in lines
    transcripts = [json.loads(line.removeprefix("transcript: ")) for line in lines if line.startswith("transcript: ")]
    assert transcripts and transcripts[0][0]["role"] == "agent"
    assert any(entry["role"] == "user" for entry in transcripts[-1])
    assert speaker.stat().st_size > 44


def test_call_with_an_unknown_agent_fails_before_joining(kelvra):
    done = kelvra.run("call", "no-such-agent", "--seconds", "1")
    assert done.returncode == 7 and done.stderr.startswith("error: ")
    assert "state: connected" not in done.stdout
