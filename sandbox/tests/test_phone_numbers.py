"""Phone numbers: bound to agents, addressed by the number itself (with its plus sign)."""
import pytest


@pytest.fixture
def agents(api):
    return api.ok("GET", "list-agents")[:2]


@pytest.fixture
def number(api, agents):
    created = api.ok("POST", "create-phone-number", {"agent_id": agents[0]["agent_id"], "area_code": 650})
    yield created
    api.delete(f"delete-phone-number/{created['phone_number']}")


def test_create_gives_a_number_in_the_area(number, agents):
    assert number["phone_number"].startswith("+1650") and len(number["phone_number"]) == 12
    assert number["phone_number_pretty"].startswith("+1 (650) ")
    assert number["agent_id"] == agents[0]["agent_id"] and number["area_code"] == 650
    assert isinstance(number["last_modification_timestamp"], int)


def test_create_without_area_code(api, agents):
    created = api.ok("POST", "create-phone-number", {"agent_id": agents[0]["agent_id"]})
    assert created["phone_number"].startswith("+1")
    api.delete(f"delete-phone-number/{created['phone_number']}")


def test_read_list_rebind_delete(api, number, agents):
    path_number = number["phone_number"]  # sent unescaped, plus sign and all
    assert api.ok("GET", f"get-phone-number/{path_number}") == number
    assert number in api.ok("GET", "list-phone-numbers")
    updated = api.ok("PATCH", f"update-phone-number/{path_number}", {"agent_id": agents[1]["agent_id"]})
    assert updated == {**number, "agent_id": agents[1]["agent_id"],
                       "last_modification_timestamp": updated["last_modification_timestamp"]}
    assert api.ok("GET", f"get-phone-number/%2B{path_number[1:]}") == updated
    assert 200 <= api.delete(f"delete-phone-number/{path_number}").status < 300
    assert api.get(f"get-phone-number/{path_number}").status == 404


@pytest.mark.parametrize("method, path, body, status", [
    ("GET", "get-phone-number/+19999999999", None, 404),
    ("DELETE", "delete-phone-number/+19999999999", None, 404),
    ("PATCH", "update-phone-number/+19999999999", {"agent_id": "x"}, 404),
    ("PATCH", "update-phone-number/NUMBER", {"agent_id": "agent_unknown"}, 404),
    ("PATCH", "update-phone-number/NUMBER", {}, 422),
    ("POST", "create-phone-number", {"agent_id": "agent_unknown"}, 404),
    ("POST", "create-phone-number", {"agent_id": "AGENT", "area_code": "650"}, 422),
    ("POST", "create-phone-number", {"agent_id": "AGENT", "area_code": 6500}, 422),
    ("POST", "create-phone-number", {"area_code": 650}, 422),
])
def test_refusals(api, number, agents, method, path, body, status):
    path = path.replace("NUMBER", number["phone_number"])
    if body and body.get("agent_id") == "AGENT":
        body = {**body, "agent_id": agents[0]["agent_id"]}
    reply = api.request(method, path, body)
    assert reply.status == status and reply.error_message
    assert api.ok("GET", f"get-phone-number/{number['phone_number']}") == number
