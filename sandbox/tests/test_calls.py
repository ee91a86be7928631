"""Call history (get-call, list-calls) and the calls made without media (phone, registered)."""
import json
import urllib.parse

import pytest


def list_calls(api, *query_items):
    reply = api.get("v2/list-calls?" + urllib.parse.urlencode(query_items))
    assert reply.status == 200, reply.body
    return reply.json()


@pytest.fixture
def all_calls(api):
    """Every call, oldest first."""
    return list_calls(api, ("sort_order", "ascending"), ("limit", "100000"))


def test_seeded_history_has_finished_web_and_phone_calls(all_calls):
    ended = [call for call in all_calls if call["call_status"] == "ended"]
    assert {call["call_type"] for call in ended} >= {"web_call", "phone_call"}
    for call in ended:
        lines = call["transcript"].split("\n")
        assert all(line.startswith(("Agent: ", "User: ")) for line in lines)
        assert [segment["content"] for segment in call["transcript_object"]] == [line.split(": ", 1)[1]
                                                                                  for line in lines]
        for segment in call["transcript_object"]:
            times = [time for word in segment["words"] for time in (word["start"], word["end"])]
            assert times == sorted(times)
            assert " ".join(word["word"] for word in segment["words"]) == segment["content"]
        assert call["end_timestamp"] > call["start_timestamp"]
    assert any(call.get("e2e_latency", {}).get("num") for call in ended)


def test_get_call_returns_the_listed_record(api, all_calls):
    call = all_calls[0]
    assert api.ok("GET", f"v2/get-call/{call['call_id']}") == call
    reply = api.get("v2/get-call/call_unknown")
    assert reply.status == 404 and "call_unknown" in reply.error_message
    assert api.get("get-call/" + call["call_id"]).status == 404


def test_sort_order_and_default(api, all_calls):
    starts = [call["start_timestamp"] for call in all_calls]
    assert starts == sorted(starts)
    assert list_calls(api, ("sort_order", "descending"), ("limit", "100000")) == all_calls[::-1]
    assert list_calls(api, ("limit", "100000")) == all_calls[::-1]


@pytest.mark.parametrize("limit", [0, 1, 3])
def test_limit_keeps_the_first_calls_in_the_chosen_order(api, all_calls, limit):
    assert list_calls(api, ("sort_order", "ascending"), ("limit", str(limit))) == all_calls[:limit]
    assert list_calls(api, ("sort_order", "descending"), ("limit", str(limit))) == all_calls[::-1][:limit]


@pytest.mark.parametrize("name, keep", [
    ("after_start_timestamp", lambda call, bound: call["start_timestamp"] > bound),
    ("before_start_timestamp", lambda call, bound: call["start_timestamp"] < bound),
    ("after_end_timestamp", lambda call, bound: call.get("end_timestamp", bound) > bound),
    ("before_end_timestamp", lambda call, bound: call.get("end_timestamp", bound) < bound),
])
def test_timestamp_filters_are_strict_bounds(api, all_calls, name, keep):
    column = "start_timestamp" if "start" in name else "end_timestamp"
    bound = sorted(call[column] for call in all_calls if column in call)[len(all_calls) // 2]
    expected = [call for call in all_calls if keep(call, bound)]
    assert 0 < len(expected) < len(all_calls)
    assert list_calls(api, (name, str(bound)), ("sort_order", "ascending"), ("limit", "100000")) == expected


def test_filters_combine(api, all_calls):
    low, high = all_calls[1]["start_timestamp"], all_calls[-2]["start_timestamp"]
    expected = [call for call in all_calls if low < call["start_timestamp"] < high]
    assert list_calls(api, ("after_start_timestamp", str(low)), ("before_start_timestamp", str(high)),
                      ("sort_order", "ascending"), ("limit", "100000")) == expected


def test_agent_filter_accepts_repeated_items_and_a_json_array(api, all_calls):
    first, second = sorted({call["agent_id"] for call in all_calls})[:2]
    expected = [call for call in all_calls if call["agent_id"] in (first, second)]
    common = (("sort_order", "ascending"), ("limit", "100000"))
    assert list_calls(api, ("agent_id", first), ("agent_id", second), *common) == expected
    assert list_calls(api, ("agent_id", json.dumps([first, second])), *common) == expected
    assert list_calls(api, ("agent_id", json.dumps([first])), *common) == [
        call for call in all_calls if call["agent_id"] == first]
    assert list_calls(api, ("agent_id", "[]"), *common) == all_calls


@pytest.mark.parametrize("query", [
    "sort_order=sideways", "limit=ten", "limit=-1", "after_start_timestamp=1.5",
    "before_end_timestamp=", "agent_id=%5B1%2C2%5D", "agent_id=%5Bbroken",
])
def test_invalid_query_items_are_400(api, query):
    reply = api.get("v2/list-calls?" + query)
    assert reply.status == 400 and reply.error_message


def test_timestamps_are_exact_64_bit_integers(api):
    big = 2**62 + 1
    assert list_calls(api, ("after_start_timestamp", str(big))) == []
    assert len(list_calls(api, ("before_start_timestamp", str(big)), ("limit", "2"))) == 2


# Phone and registered calls

@pytest.fixture
def phone_number(api):
    return api.ok("GET", "list-phone-numbers")[0]


def test_phone_call_from_a_sandbox_number(api, phone_number):
    reply = api.post("create-phone-call", {"from_number": phone_number["phone_number"], "to_number": "+15555550100",
                                           "kelvra_llm_dynamic_variables": {"customer name": "Ann"}})
    assert reply.status == 201
    call = reply.json()
    assert call["agent_id"] == phone_number["agent_id"]
    assert call["call_type"] == "phone_call" and call["call_status"] == "registered"
    assert isinstance(call["sample_rate"], int) and isinstance(call["end_call_after_silence_ms"], int)
    assert call["audio_encoding"] and call["call_id"]
    assert call["from_number"] == phone_number["phone_number"] and call["to_number"] == "+15555550100"
    assert call["kelvra_llm_dynamic_variables"] == {"customer name": "Ann"}
    stored = api.ok("GET", f"v2/get-call/{call['call_id']}")
    assert stored["call_type"] == "phone_call" and isinstance(stored["start_timestamp"], int)


def test_phone_call_with_an_override_agent(api, phone_number):
    other = next(agent for agent in api.ok("GET", "list-agents") if agent["agent_id"] != phone_number["agent_id"])
    call = api.ok("POST", "create-phone-call", {"from_number": phone_number["phone_number"], "to_number": "+1555",
                                                "override_agent_id": other["agent_id"]})
    assert call["agent_id"] == other["agent_id"]
    assert "kelvra_llm_dynamic_variables" not in call


@pytest.mark.parametrize("body, status", [
    ({"from_number": "+10000000000", "to_number": "+1555"}, 404),
    ({"from_number": "FROM", "to_number": "+1555", "override_agent_id": "agent_unknown"}, 404),
    ({"from_number": "FROM"}, 422),
    ({"from_number": "FROM", "to_number": 15555550100}, 422),
    ({"from_number": "FROM", "to_number": "+1555", "kelvra_llm_dynamic_variables": {"n": 1}}, 422),
    ({"from_number": "FROM", "to_number": "+1555", "kelvra_llm_dynamic_variables": ["n"]}, 422),
], ids=["unknown-from", "unknown-override", "missing-to", "number-to", "map-with-number", "map-not-object"])
def test_phone_call_refusals(api, phone_number, body, status):
    if body["from_number"] == "FROM":
        body = {**body, "from_number": phone_number["phone_number"]}
    reply = api.post("create-phone-call", body)
    assert reply.status == status and reply.error_message


REGISTER = {"audio_websocket_protocol": "web", "audio_encoding": "s16le", "sample_rate": 24000,
            "end_call_after_silence_ms": 15000}


def test_register_call_answers_all_eight_keys(api, all_calls):
    agent_id = all_calls[0]["agent_id"]
    reply = api.post("register-call", {"agent_id": agent_id, **REGISTER})
    assert reply.status == 201
    registered = reply.json()
    assert registered == {**REGISTER, "agent_id": agent_id, "call_id": registered["call_id"],
                          "call_status": "registered", "call_type": "phone_call",
                          "start_timestamp": registered["start_timestamp"]}
    assert api.ok("GET", f"v2/get-call/{registered['call_id']}")["call_status"] == "registered"


@pytest.mark.parametrize("change, status", [
    ({"agent_id": "agent_unknown"}, 404),
    ({"sample_rate": 24000.5}, 422),
    ({"sample_rate": "24000"}, 422),
    ({"sample_rate": 0}, 422),
    ({"end_call_after_silence_ms": None}, 422),
    ({"audio_encoding": None}, 422),
], ids=["unknown-agent", "fractional-rate", "text-rate", "zero-rate", "missing-silence", "missing-encoding"])
def test_register_call_refusals(api, all_calls, change, status):
    reply = api.post("register-call", {"agent_id": all_calls[0]["agent_id"], **REGISTER, **change})
    assert reply.status == status and reply.error_message
