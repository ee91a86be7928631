"""LLM configurations: their own WebSocket URL, whole-content updates, nested validation."""
import pytest

STATES = [
    {"name": "greet", "state_prompt": "Say hello.", "edges": [
        {"destination_state_name": "help", "description": "The caller said why they call."}]},
    {"name": "help", "state_prompt": "Help.", "edges": []},
]
FULL_CONTENT = {
    "general_prompt": "  Be kind.",
    "general_tools": [{"type": "end_call", "name": "end_call", "description": "Hang up."},
                      {"type": "end_call", "name": "bye"}],
    "states": STATES,
    "starting_state": "greet",
    "begin_message": "Hi there!",
    "model": "gpt-4o",
}


@pytest.fixture
def llm(api):
    created = api.ok("POST", "create-kelvra-llm", FULL_CONTENT)
    yield created
    api.delete(f"delete-kelvra-llm/{created['llm_id']}")


def test_create_stores_everything_and_gives_an_own_websocket_url(api, sandbox, llm):
    assert {key: llm[key] for key in FULL_CONTENT} == FULL_CONTENT
    host_and_port = sandbox.base_url.removeprefix("http://").rstrip("/")
    assert llm["llm_websocket_url"] == f"ws://{host_and_port}/llm-websocket/{llm['llm_id']}"
    assert isinstance(llm["last_modification_timestamp"], int)
    assert api.ok("GET", f"get-kelvra-llm/{llm['llm_id']}") == llm
    other = api.ok("POST", "create-kelvra-llm", {"model": "gpt-4o"})
    assert other["llm_websocket_url"] != llm["llm_websocket_url"]
    assert set(other) == {"llm_id", "llm_websocket_url", "last_modification_timestamp", "model"}
    listed = api.ok("GET", "list-kelvra-llms")
    assert llm in listed and other in listed
    api.delete(f"delete-kelvra-llm/{other['llm_id']}")


def test_update_replaces_the_whole_content_and_nulls_clear(api, llm):
    body = {"general_prompt": "New prompt", "general_tools": None, "states": None, "starting_state": None,
            "begin_message": None, "model": "gpt-4o-mini"}
    updated = api.ok("PATCH", f"update-kelvra-llm/{llm['llm_id']}", body)
    assert updated == {"llm_id": llm["llm_id"], "llm_websocket_url": llm["llm_websocket_url"],
                       "last_modification_timestamp": updated["last_modification_timestamp"],
                       "general_prompt": "New prompt", "model": "gpt-4o-mini"}
    assert api.ok("GET", f"get-kelvra-llm/{llm['llm_id']}") == updated


def test_update_keeps_empty_lists(api, llm):
    updated = api.ok("PATCH", f"update-kelvra-llm/{llm['llm_id']}",
                     {**FULL_CONTENT, "states": [], "general_tools": []})
    assert updated["states"] == [] and updated["general_tools"] == []


def test_delete_then_404(api, llm):
    assert 200 <= api.delete(f"delete-kelvra-llm/{llm['llm_id']}").status < 300
    for method, path in (("GET", "get-kelvra-llm/"), ("PATCH", "update-kelvra-llm/"),
                         ("DELETE", "delete-kelvra-llm/")):
        reply = api.request(method, path + llm["llm_id"], {"model": "m"} if method == "PATCH" else None)
        assert reply.status == 404 and llm["llm_id"] in reply.error_message


@pytest.mark.parametrize("change", [
    {"model": None},
    {"model": 4},
    {"general_tools": [{"type": "end_call"}]},
    {"general_tools": [{"name": "x", "type": "end_call", "description": 3}]},
    {"general_tools": {"type": "end_call", "name": "x"}},
    {"states": [{"name": "a", "state_prompt": "p"}]},
    {"states": [{"name": "a", "state_prompt": "p", "edges": [{"destination_state_name": "b"}]}]},
    {"states": [{"name": "a", "state_prompt": "p", "edges": [{"destination_state_name": 1, "description": "d"}]}]},
    {"states": ["a"]},
    {"starting_state": ["greet"]},
    {"begin_message": False},
], ids=["null-model", "number-model", "tool-without-name", "tool-number-description", "tools-not-list",
        "state-without-edges", "edge-without-description", "edge-number-destination", "state-not-object",
        "starting-state-list", "begin-message-bool"])
def test_create_and_update_refuse_malformed_content(api, llm, change):
    body = {**FULL_CONTENT, **change}
    created = api.post("create-kelvra-llm", body)
    assert created.status == 422 and created.error_message
    updated = api.patch(f"update-kelvra-llm/{llm['llm_id']}", body)
    assert updated.status == 422
    assert api.ok("GET", f"get-kelvra-llm/{llm['llm_id']}") == llm


def test_the_error_names_where_the_fault_is(api):
    body = {**FULL_CONTENT, "states": [STATES[0], {"name": "x", "state_prompt": "p", "edges": [{}]}]}
    assert "states[1].edges[0].destination_state_name" in api.post("create-kelvra-llm", body).error_message
