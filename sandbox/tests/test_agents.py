"""Agents over real HTTP: create, read, list, partial update, delete, and refusals."""
import time

import pytest

NEW_AGENT = {"agent_name": "Line Tester", "llm_websocket_url": "ws://127.0.0.1:9/llm", "voice_id": "openai-Nova"}


@pytest.fixture
def agent(api):
    created = api.ok("POST", "create-agent", NEW_AGENT)
    yield created
    api.delete(f"delete-agent/{created['agent_id']}")


def test_create_returns_the_stored_agent_with_id_and_timestamp(api):
    before = time.time_ns() // 1_000_000
    reply = api.post("create-agent", {**NEW_AGENT, "boosted_keywords": [], "enable_backchannel": False})
    assert reply.status == 201
    created = reply.json()
    assert created["agent_id"] and isinstance(created["last_modification_timestamp"], int)
    assert before <= created["last_modification_timestamp"] <= time.time_ns() // 1_000_000
    assert created["boosted_keywords"] == [] and created["enable_backchannel"] is False
    assert api.ok("GET", f"get-agent/{created['agent_id']}") == created
    assert created in api.ok("GET", "list-agents")
    api.delete(f"delete-agent/{created['agent_id']}")


def test_optional_keys_left_out_stay_absent(agent):
    assert set(agent) == {"agent_id", "last_modification_timestamp", *NEW_AGENT}


def test_update_changes_only_the_keys_sent(api, agent):
    time.sleep(0.002)
    updated = api.ok("PATCH", f"update-agent/{agent['agent_id']}", {"agent_name": "Renamed", "voice_speed": 1.5})
    assert updated == {**agent, "agent_name": "Renamed", "voice_speed": 1.5,
                       "last_modification_timestamp": updated["last_modification_timestamp"]}
    assert updated["last_modification_timestamp"] > agent["last_modification_timestamp"]
    assert api.ok("GET", f"get-agent/{agent['agent_id']}") == updated


def test_update_with_an_empty_body_keeps_everything(api, agent):
    updated = api.ok("PATCH", f"update-agent/{agent['agent_id']}", {})
    assert {**updated, "last_modification_timestamp": 0} == {**agent, "last_modification_timestamp": 0}


def test_list_is_a_top_level_array_in_creation_order(api, agent):
    second = api.ok("POST", "create-agent", {**NEW_AGENT, "agent_name": "Second"})
    ids = [entry["agent_id"] for entry in api.ok("GET", "list-agents")]
    assert ids.index(agent["agent_id"]) < ids.index(second["agent_id"])
    api.delete(f"delete-agent/{second['agent_id']}")


def test_delete_removes_the_agent(api, agent):
    reply = api.delete(f"delete-agent/{agent['agent_id']}")
    assert 200 <= reply.status < 300
    assert api.get(f"get-agent/{agent['agent_id']}").status == 404
    assert api.delete(f"delete-agent/{agent['agent_id']}").status == 404


@pytest.mark.parametrize("method, path", [
    ("GET", "get-agent/agent_unknown"),
    ("PATCH", "update-agent/agent_unknown"),
    ("DELETE", "delete-agent/agent_unknown"),
])
def test_unknown_agent_is_404_with_a_message(api, method, path):
    reply = api.request(method, path, {} if method == "PATCH" else None)
    assert reply.status == 404
    assert "agent_unknown" in reply.error_message


def test_identifier_is_one_percent_decoded_path_segment(api):
    reply = api.get("get-agent/a%2Fb%20c")
    assert reply.status == 404
    assert "'a/b c'" in reply.error_message
    assert api.get("get-agent/a/b").status == 404


@pytest.mark.parametrize("body, status", [
    (b"not json", 400),
    (b'{"agent_name": "x", "llm_websocket_url": "ws://x", "voice_id": NaN}', 400),
    (b"[]", 422),
    (b'{"llm_websocket_url": "ws://x", "voice_id": "v"}', 422),
    (b'{"agent_name": null, "llm_websocket_url": "ws://x", "voice_id": "v"}', 422),
    (b'{"agent_name": 5, "llm_websocket_url": "ws://x", "voice_id": "v"}', 422),
    (b'{"agent_name": "a", "llm_websocket_url": "ws://x", "voice_id": "v", "voice_speed": "fast"}', 422),
    (b'{"agent_name": "a", "llm_websocket_url": "ws://x", "voice_id": "v", "voice_speed": true}', 422),
    (b'{"agent_name": "a", "llm_websocket_url": "ws://x", "voice_id": "v", "voice_speed": 1e400}', 422),
    (b'{"agent_name": "a", "llm_websocket_url": "ws://x", "voice_id": "v", "enable_backchannel": 1}', 422),
    (b'{"agent_name": "a", "llm_websocket_url": "ws://x", "voice_id": "v", "boosted_keywords": ["a", 1]}', 422),
], ids=["not-json", "nan", "array", "missing-name", "null-name", "number-name", "text-speed", "bool-speed",
        "infinite-speed", "number-switch", "mixed-keywords"])
def test_create_refuses_invalid_bodies(api, body, status):
    before = len(api.ok("GET", "list-agents"))
    reply = api.post("create-agent", raw_body=body)
    assert reply.status == status
    assert reply.error_message
    assert len(api.ok("GET", "list-agents")) == before


@pytest.mark.parametrize("body", [{"agent_name": 1}, {"language": ["en-US"]}, {"responsiveness": "1"}])
def test_update_refuses_wrong_types_and_keeps_the_agent(api, agent, body):
    reply = api.patch(f"update-agent/{agent['agent_id']}", body)
    assert reply.status == 422
    assert api.ok("GET", f"get-agent/{agent['agent_id']}") == agent


def test_integer_numbers_are_accepted_for_fractional_fields(api, agent):
    updated = api.ok("PATCH", f"update-agent/{agent['agent_id']}", {"voice_temperature": 2})
    assert updated["voice_temperature"] == 2
