"""scripts/sandbox: start, stop, restart with the same data, reset, seed-scale, and no process left behind."""
import json
import os
import pathlib
import shlex
import signal
import socket
import subprocess
import sys
import time

import pytest

from conftest import REPO, SANDBOX_SCRIPT, exported_values, run_script


def processes_using(data_dir: pathlib.Path) -> list[int]:
    """Live processes whose command line names the data folder (the server and its LiveKit child)."""
    found = []
    for entry in pathlib.Path("/proc").iterdir():
        if not entry.name.isdigit() or int(entry.name) == os.getpid():
            continue
        try:
            command_line = (entry / "cmdline").read_bytes()
            state = (entry / "stat").read_text().rpartition(")")[2].split()[0]
        except OSError:
            continue
        if str(data_dir).encode() in command_line and state != "Z":
            found.append(int(entry.name))
    return found


def port_answers(url: str) -> bool:
    host_port = url.split("://", 1)[1].rstrip("/")
    host, port = host_port.rsplit(":", 1)
    try:
        socket.create_connection((host, int(port)), timeout=1).close()
        return True
    except OSError:
        return False


def test_start_prints_three_lines_for_the_shell(tmp_path):
    data_dir = tmp_path / "data"
    shell = subprocess.run(
        ["bash", "-c", f'set -e; eval "$("{SANDBOX_SCRIPT}" start --data "{data_dir}")"; '
                       'printf "%s\\n" "$KELVRA_BASE_URL" "$KELVRA_MEDIA_URL" "$KELVRA_API_KEY"'],
        capture_output=True, text=True, timeout=120)
    try:
        assert shell.returncode == 0, shell.stderr
        base_url, media_url, api_key = shell.stdout.splitlines()
        assert base_url.startswith("http://127.0.0.1:") and base_url.endswith("/")
        assert media_url.startswith("ws://127.0.0.1:") and port_answers(media_url)
        assert api_key == (data_dir / "api-key").read_text().strip()
        again = run_script("start", "--data", str(data_dir))
        assert again.stdout.splitlines() == [f"export KELVRA_BASE_URL={shlex.quote(base_url)}",
                                             f"export KELVRA_MEDIA_URL={shlex.quote(media_url)}",
                                             f"export KELVRA_API_KEY={shlex.quote(api_key)}"]
        assert len(processes_using(data_dir)) == 2
    finally:
        run_script("stop", "--data", str(data_dir))


def test_concurrent_starts_make_one_server(tmp_path):
    data_dir = tmp_path / "data"
    starts = [subprocess.Popen([str(SANDBOX_SCRIPT), "start", "--data", str(data_dir)], stdout=subprocess.PIPE,
                               text=True) for _ in range(3)]
    try:
        outputs = [start.communicate(timeout=120)[0] for start in starts]
        assert all(start.returncode == 0 for start in starts)
        assert len(set(outputs)) == 1 and len(outputs[0].splitlines()) == 3
        assert len(processes_using(data_dir)) == 2
    finally:
        run_script("stop", "--data", str(data_dir))


def test_stop_leaves_no_process_and_no_listener(sandbox_launcher):
    running = sandbox_launcher.start()
    pids = processes_using(running.data_dir)
    assert len(pids) == 2  # the server and its LiveKit server
    sandbox_launcher.stop(running)
    assert processes_using(running.data_dir) == []
    assert not port_answers(running.base_url) and not port_answers(running.media_url)
    assert not (running.data_dir / "sandbox.pid").exists()
    assert run_script("stop", "--data", str(running.data_dir)).returncode == 0


def test_a_given_port_is_used(sandbox_launcher):
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    running = sandbox_launcher.start(port=port)
    assert running.base_url == f"http://127.0.0.1:{port}/"
    assert running.client().get("list-agents").status == 200


def test_a_restart_on_its_port_keeps_both_addresses(sandbox_launcher):
    """A window left open across the restart still reaches the REST API and its calls' media server."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    running = sandbox_launcher.start(port=port)
    sandbox_launcher.stop(running)
    restarted = sandbox_launcher.start(running.data_dir, port=port)
    assert (restarted.base_url, restarted.media_url) == (running.base_url, running.media_url)
    assert port_answers(restarted.media_url)
    assert restarted.client().get("list-agents").status == 200


def test_a_taken_media_port_moves_the_media_server(sandbox_launcher):
    running = sandbox_launcher.start()
    sandbox_launcher.stop(running)
    media_port = int(running.media_url.rsplit(":", 1)[1])
    with socket.socket() as taken:
        # Bound while the last run's connections may still be closing.
        taken.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        taken.bind(("127.0.0.1", media_port))
        taken.listen()
        restarted = sandbox_launcher.start(running.data_dir)
        assert restarted.media_url != running.media_url and port_answers(restarted.media_url)


def test_an_older_data_folder_gains_the_default_agent_voice(sandbox_launcher):
    from kelvra_sandbox.database import VOICE, Database

    running = sandbox_launcher.start()
    sandbox_launcher.stop(running)
    store = Database(running.data_dir / "sandbox.sqlite3")
    try:
        assert store.delete(VOICE, "11labs-Ryan")
    finally:
        store.close()
    restarted = sandbox_launcher.start(running.data_dir)
    voices = restarted.client().ok("GET", "get-all-voices")
    assert "11labs-Ryan" in {voice["voiceId"] for voice in voices}


def test_failed_start_says_why_and_leaves_nothing(tmp_path):
    data_dir = tmp_path / "data"
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        result = run_script("start", "--data", str(data_dir), "--port", str(taken.getsockname()[1]), check=False)
    assert result.returncode == 1
    assert result.stdout == ""
    assert "sandbox:" in result.stderr and "Address already in use" in result.stderr
    assert processes_using(data_dir) == []
    assert not (data_dir / "sandbox.pid").exists()


def test_foreground_serve_stops_on_sigint_with_its_children(tmp_path):
    environment = {**os.environ, "PYTHONPATH": str(REPO / "sandbox")}
    server = subprocess.Popen([sys.executable, "-m", "kelvra_sandbox", "serve", "--data", str(tmp_path)],
                              env=environment, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        state_file = tmp_path / "sandbox-state.json"
        deadline = time.monotonic() + 60
        while not state_file.exists() and server.poll() is None and time.monotonic() < deadline:
            time.sleep(0.05)
        state = json.loads(state_file.read_text())
        assert state["pid"] == server.pid and port_answers(state["base_url"])
        server.send_signal(signal.SIGINT)
        assert server.wait(timeout=30) == 0
        assert processes_using(tmp_path) == []
        assert not state_file.exists()
    finally:
        if server.poll() is None:
            server.kill()
            server.wait()


def test_records_survive_a_restart_exactly(sandbox_launcher):
    running = sandbox_launcher.start()
    api = running.client()
    agent = api.ok("POST", "create-agent", {"agent_name": "Kept", "llm_websocket_url": "ws://127.0.0.1:9/x",
                                            "voice_id": "openai-Nova", "voice_speed": 0.1 + 0.2})
    agent = api.ok("PATCH", f"update-agent/{agent['agent_id']}", {"language": "de-DE"})
    llm = api.ok("POST", "create-kelvra-llm", {"model": "gpt-4o", "states": [
        {"name": "a", "state_prompt": "ü ✓", "edges": []}]})
    number = api.ok("POST", "create-phone-number", {"agent_id": agent["agent_id"]})
    deleted = api.ok("GET", "list-agents")[0]
    api.delete(f"delete-agent/{deleted['agent_id']}")
    before = {path: api.ok("GET", path) for path in (
        "list-agents", "list-kelvra-llms", "list-phone-numbers", "get-all-voices", "v2/list-calls?limit=100000")}
    old_token = running.control_token
    sandbox_launcher.stop(running)

    restarted = sandbox_launcher.start(running.data_dir)
    api = restarted.client()
    assert restarted.api_key == running.api_key and restarted.control_token != old_token
    assert api.ok("GET", f"get-agent/{agent['agent_id']}") == agent
    assert api.ok("GET", f"get-kelvra-llm/{llm['llm_id']}") == llm
    assert api.ok("GET", f"get-phone-number/{number['phone_number']}") == number
    assert api.get(f"get-agent/{deleted['agent_id']}").status == 404
    for path, records in before.items():
        after = api.ok("GET", path)
        if path == "get-all-voices":  # their URLs name the server's current port
            after = [{**voice, "avatarUrl": None, "previewVoiceUrl": None} for voice in after]
            records = [{**voice, "avatarUrl": None, "previewVoiceUrl": None} for voice in records]
        assert after == records


def test_seed_is_the_same_in_every_new_sandbox(sandbox_launcher):
    first, second = (sandbox_launcher.start().client() for _ in range(2))

    def content(api):
        agents = [{key: value for key, value in agent.items() if key != "llm_websocket_url"}
                  for agent in api.ok("GET", "list-agents")]
        # Recording addresses name the server's port, as LLM addresses do.
        calls = [{key: value for key, value in call.items() if key != "recording_url"}
                 for call in api.ok("GET", "v2/list-calls?limit=1000")]
        return agents, calls, [llm["llm_id"] for llm in api.ok("GET", "list-kelvra-llms")]

    assert content(first) == content(second)


def test_reset_forgets_records_and_keeps_the_key(sandbox_launcher):
    running = sandbox_launcher.start()
    api = running.client()
    seeded_agents = api.ok("GET", "list-agents")
    created = api.ok("POST", "create-agent", {"agent_name": "Gone", "llm_websocket_url": "ws://x", "voice_id": "v"})
    result = run_script("reset", "--data", str(running.data_dir))
    lines = exported_values(result.stdout)
    assert lines["KELVRA_API_KEY"] == running.api_key and lines["KELVRA_BASE_URL"] == running.base_url
    api = sandbox_launcher.start(running.data_dir).client()
    agents = api.ok("GET", "list-agents")
    assert created["agent_id"] not in {agent["agent_id"] for agent in agents}
    assert [agent["agent_id"] for agent in agents] == [agent["agent_id"] for agent in seeded_agents]


def test_reset_of_a_stopped_sandbox_prints_nothing_for_the_shell(sandbox_launcher):
    running = sandbox_launcher.start()
    sandbox_launcher.stop(running)
    result = run_script("reset", "--data", str(running.data_dir))
    assert result.stdout == "" and processes_using(running.data_dir) == []
    assert not (running.data_dir / "sandbox.sqlite3").exists()


def test_seed_scale_adds_n_of_each_to_a_running_sandbox(sandbox_launcher):
    running = sandbox_launcher.start()
    api = running.client()

    def counts():
        return [len(api.ok("GET", path)) for path in ("list-agents", "list-kelvra-llms", "get-all-voices", "v2/list-calls?limit=100000")]

    before = counts()
    run_script("seed-scale", "300", "--data", str(running.data_dir))
    assert counts() == [count + 300 for count in before]
    run_script("seed-scale", "2", "--data", str(running.data_dir))
    assert counts() == [count + 302 for count in before]
    calls = api.ok("GET", "v2/list-calls?limit=100000")
    scaled = [call for call in calls if call["call_id"].startswith("call_scale")]
    assert len(scaled) == 302 and len({call["start_timestamp"] for call in scaled}) == 302
    assert all(call["transcript"] and call["transcript_object"][0]["words"] for call in scaled)
    newest = max(scaled, key=lambda call: call["start_timestamp"])
    assert len(newest["transcript_object"]) == 500 and newest["transcript"].count("\n") == 499
    agents = [agent for agent in api.ok("GET", "list-agents") if agent["agent_id"].startswith("agent_scale")]
    llm_urls = {llm["llm_websocket_url"] for llm in api.ok("GET", "list-kelvra-llms")}
    assert all(agent["llm_websocket_url"] in llm_urls for agent in agents)
    voices = api.ok("GET", "get-all-voices")
    assert all(voice["voiceId"].startswith(voice["provider"] + "-") for voice in voices)
    assert sum("test" in voice["voiceId"].lower() for voice in voices) == 3


def test_seed_scale_needs_a_started_sandbox(tmp_path):
    result = run_script("seed-scale", "5", "--data", str(tmp_path / "never-started"), check=False)
    assert result.returncode == 1 and "start" in result.stderr


@pytest.mark.parametrize("arguments", [["seed-scale", "0"], ["start", "--port", "70000"], ["frobnicate"]])
def test_bad_arguments_are_refused(tmp_path, arguments):
    result = run_script(*arguments, "--data", str(tmp_path), check=False)
    assert result.returncode == 2 and result.stdout == ""
