"""create-web-call against the real LiveKit server, and what a finished call leaves in the history."""
import base64
import json

import pytest


def jwt_claims(token: str) -> dict:
    payload = token.split(".")[1]
    return json.loads(base64.urlsafe_b64decode(payload + "=" * (-len(payload) % 4)))


@pytest.fixture
def seeded(api):
    agents = api.ok("GET", "list-agents")
    llms = {llm["llm_websocket_url"]: llm for llm in api.ok("GET", "list-kelvra-llms")}
    with_llm = next(agent for agent in agents if agent["llm_websocket_url"] in llms)
    custom = next(agent for agent in agents if agent["llm_websocket_url"] not in llms)
    return with_llm, custom, llms[with_llm["llm_websocket_url"]]


def test_web_call_details_and_caller_token(api, seeded):
    agent, _, llm = seeded
    reply = api.post("v2/create-web-call", {"agent_id": agent["agent_id"]})
    assert reply.status == 201
    details = reply.json()
    assert set(details) == {"call_id", "agent_id", "call_status", "cost_metadata",
                            "opt_out_sensitive_data_storage", "call_type", "access_token"}
    assert details["agent_id"] == agent["agent_id"] and details["call_type"] == "web_call"
    assert details["call_status"] == "registered"
    assert details["opt_out_sensitive_data_storage"] is agent.get("opt_out_sensitive_data_storage", True)
    assert details["cost_metadata"] == {"voice_provider": agent["voice_id"].split("-")[0],
                                        "llm_model": llm["model"], "telecommunication": "web"}
    claims = jwt_claims(details["access_token"])
    assert claims["video"]["room"] == details["call_id"] and claims["video"]["roomJoin"] is True
    assert claims["sub"] and claims["sub"] != "server"
    stored = api.ok("GET", f"v2/get-call/{details['call_id']}")
    assert stored["call_type"] == "web_call" and stored["agent_id"] == agent["agent_id"]
    assert isinstance(stored["start_timestamp"], int) and "end_timestamp" not in stored


def test_every_call_gets_its_own_room_and_caller(api, seeded):
    agent = seeded[0]
    first, second = (api.ok("POST", "v2/create-web-call", {"agent_id": agent["agent_id"]}) for _ in range(2))
    assert first["call_id"] != second["call_id"]
    assert jwt_claims(first["access_token"])["sub"] != jwt_claims(second["access_token"])["sub"]


def test_agent_with_its_own_llm_server(api, seeded):
    custom = seeded[1]
    details = api.ok("POST", "v2/create-web-call", {"agent_id": custom["agent_id"]})
    assert details["cost_metadata"]["llm_model"] == "custom"


@pytest.mark.parametrize("body, status", [
    ({"agent_id": "agent_unknown"}, 404), ({}, 422), ({"agent_id": 7}, 422), (b"{", 400)])
def test_refusals_create_no_call(api, body, status):
    before = len(api.ok("GET", "v2/list-calls?limit=100000"))
    reply = api.post("v2/create-web-call", raw_body=body) if isinstance(body, bytes) else api.post(
        "v2/create-web-call", body)
    assert reply.status == status and reply.error_message
    assert len(api.ok("GET", "v2/list-calls?limit=100000")) == before


def test_a_call_running_at_stop_is_ended_in_the_history(sandbox_launcher):
    running = sandbox_launcher.start()
    api = running.client()
    agent = api.ok("GET", "list-agents")[0]
    call_id = api.ok("POST", "v2/create-web-call", {"agent_id": agent["agent_id"]})["call_id"]
    sandbox_launcher.stop(running)
    call = sandbox_launcher.start(running.data_dir).client().ok("GET", f"v2/get-call/{call_id}")
    assert call["call_status"] == "ended"
    assert call["end_timestamp"] >= call["start_timestamp"]
    assert isinstance(call["transcript"], str) and isinstance(call["transcript_object"], list)
