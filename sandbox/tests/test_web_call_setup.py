"""What create-web-call hands the media side and what it stores when the call ends.

The media side is replaced by a recorder here, to see the call setup and to end
calls on demand; the live path is covered by the tests that run the real server.
"""
import pathlib

import pytest
import pytest_asyncio
from aiohttp.test_utils import TestClient, TestServer

from kelvra_sandbox.app import build_app
from kelvra_sandbox.context import SandboxContext
from kelvra_sandbox.database import Database
from kelvra_sandbox.faults import FaultRegistry
from kelvra_sandbox.media import CallOutcome
from kelvra_sandbox.previews import PreviewCache
from kelvra_sandbox.seed import CUSTOM_LLM_URL, seed_if_empty

API_KEY = "test-key"
AUTH = {"Authorization": f"Bearer {API_KEY}"}

pytestmark = pytest.mark.asyncio


class RecordingMedia:
    url = "ws://127.0.0.1:9"

    def __init__(self, recordings_dir: pathlib.Path, failure: Exception | None = None) -> None:
        self.recordings_dir = recordings_dir
        self.failure = failure
        self.calls = []

    async def start_call(self, setup, on_finished):
        if self.failure:
            raise self.failure
        self.calls.append((setup, on_finished))
        return f"room-{setup.call_id}"

    def caller_token(self, room, identity):
        return f"{room}|{identity}"


async def _client(tmp_path, media) -> TestClient:
    database = Database(tmp_path / "db.sqlite3")
    base_url = "http://127.0.0.1:1/"
    seed_if_empty(database, base_url)
    app = build_app(SandboxContext(database=database, media=media, base_url=base_url), api_key=API_KEY,
                    control_token="control", api_key_file_hint="api-key",
                    previews=PreviewCache(tmp_path / "previews"), faults=FaultRegistry())
    client = TestClient(TestServer(app))
    await client.start_server()
    return client


@pytest_asyncio.fixture
async def media_and_client(tmp_path):
    media = RecordingMedia(tmp_path / "recordings")
    client = await _client(tmp_path, media)
    yield media, client
    await client.close()


async def _json(client, method, path, body=None):
    response = await client.request(method, "/" + path, json=body, headers=AUTH)
    assert response.status < 300, await response.text()
    return await response.json()


async def _agent_named(client, name):
    return next(agent for agent in await _json(client, "GET", "list-agents") if agent["agent_name"] == name)


@pytest.mark.parametrize("agent_name, greeting, prompt_start, first_state, ends_calls", [
    ("Northwind Support", "Hi, thanks for calling Northwind Internet support. What can I help you with today?",
     "You are Ava", "identify_issue", True),
    ("Plain Helper", "Hello, this is Plain Helper. How can I help you today?", "You are a helpful assistant", None, False),
    ("Custom Brain", "Hello, this is Custom Brain. How can I help you today?", None, None, False),
])
async def test_call_setup_follows_the_agent_and_its_llm(media_and_client, agent_name, greeting, prompt_start,
                                                        first_state, ends_calls):
    media, client = media_and_client
    agent = await _agent_named(client, agent_name)
    details = await _json(client, "POST", "v2/create-web-call", {"agent_id": agent["agent_id"]})
    setup, _ = media.calls[-1]
    assert setup.call_id == details["call_id"] and setup.agent_id == agent["agent_id"]
    assert setup.agent_name == agent_name and setup.voice_id == agent["voice_id"]
    assert setup.greeting == greeting
    if prompt_start is None:
        assert setup.plan.general_prompt is None and agent["llm_websocket_url"] == CUSTOM_LLM_URL
    else:
        assert setup.plan.general_prompt.startswith(prompt_start)
    assert setup.plan.starting_state == first_state and setup.plan.can_end_call == ends_calls
    assert setup.max_duration_s > 0
    room, identity = details["access_token"].split("|")
    assert room == f"room-{details['call_id']}" and identity != "server"


async def test_an_updated_begin_message_is_the_next_greeting(media_and_client):
    media, client = media_and_client
    agent = await _agent_named(client, "Northwind Support")
    llm = next(llm for llm in await _json(client, "GET", "list-kelvra-llms")
               if llm["llm_websocket_url"] == agent["llm_websocket_url"])
    await _json(client, "PATCH", f"update-kelvra-llm/{llm['llm_id']}", {"model": "m", "begin_message": "Yo!"})
    await _json(client, "POST", "v2/create-web-call", {"agent_id": agent["agent_id"]})
    assert media.calls[-1][0].greeting == "Yo!" and media.calls[-1][0].plan.general_prompt is None


async def test_the_finished_call_is_stored_with_its_transcript(media_and_client):
    media, client = media_and_client
    agent = await _agent_named(client, "Plain Helper")
    details = await _json(client, "POST", "v2/create-web-call", {"agent_id": agent["agent_id"]})
    segments = [
        {"role": "agent", "content": "Hello there.", "words": [{"word": "Hello", "start": 0.1, "end": 0.4},
                                                                {"word": "there.", "start": 0.45, "end": 0.8}]},
        {"role": "user", "content": "Hi!", "words": [{"word": "Hi!", "start": 1.5, "end": 1.7}]},
    ]
    latency = {"p50": 0.9, "p90": 0.9, "p95": 0.9, "max": 0.9, "min": 0.9, "num": 1}
    end = 1_797_000_000_123
    await media.calls[-1][1](CallOutcome(end_timestamp=end, transcript_object=segments, e2e_latency=latency))
    call = await _json(client, "GET", f"v2/get-call/{details['call_id']}")
    assert call["call_status"] == "ended" and call["end_timestamp"] == end
    assert call["transcript"] == "Agent: Hello there.\nUser: Hi!"
    assert call["transcript_object"] == segments and call["e2e_latency"] == latency


async def test_media_failure_is_reported_and_the_call_marked(tmp_path):
    client = await _client(tmp_path, RecordingMedia(tmp_path / "recordings", failure=RuntimeError("server gone")))
    try:
        agent = await _agent_named(client, "Plain Helper")
        response = await client.post("/v2/create-web-call", json={"agent_id": agent["agent_id"]}, headers=AUTH)
        assert response.status == 503
        assert "server gone" in (await response.json())["error_message"]
        calls = await _json(client, "GET", f"v2/list-calls?agent_id={agent['agent_id']}")
        assert calls[0]["call_status"] == "error" and "end_timestamp" in calls[0]
    finally:
        await client.close()
