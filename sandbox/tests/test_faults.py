"""Fault injection through the control endpoint, as the client's error handling meets it."""
import http.client
import socket
import time

import pytest


@pytest.fixture(autouse=True)
def no_faults_left(api):
    yield
    api.clear_faults()


@pytest.mark.parametrize("fault, status, content_type, body", [
    ({"kind": "status"}, 500, "application/json", b"{}"),
    ({"kind": "status", "status": 502, "body": "<html><body>Bad gateway</body></html>", "content_type": "text/html"},
     502, "text/html", b"<html><body>Bad gateway</body></html>"),
    ({"kind": "status", "status": 400, "body": '{"error_message": "Agent name taken"}'},
     400, "application/json", b'{"error_message": "Agent name taken"}'),
    ({"kind": "status", "status": 204, "body": ""}, 204, "application/json", b""),
    ({"kind": "not_json"}, 200, "application/json", None),
], ids=["500-empty-object", "502-html", "400-message", "204-empty", "not-json"])
def test_fixed_answers(api, fault, status, content_type, body):
    api.add_fault(path="/list-agents", **fault)
    reply = api.get("list-agents")
    assert reply.status == status
    assert reply.headers["Content-Type"] == content_type
    if body is None:
        with pytest.raises(ValueError):
            reply.json()
    else:
        assert reply.body == body


def test_a_status_fault_can_redirect(api):
    api.add_fault(path="/list-agents", kind="status", status=302, body="", location="http://192.0.2.1/elsewhere")
    reply = api.get("list-agents")
    assert reply.status == 302
    assert reply.headers["Location"] == "http://192.0.2.1/elsewhere"


def test_faults_are_one_shot_unless_sticky(api):
    api.add_fault(path="/list-agents", kind="status")
    assert api.get("list-agents").status == 500
    assert api.get("list-agents").status == 200
    api.add_fault(path="/list-agents", kind="status", sticky=True)
    assert [api.get("list-agents").status for _ in range(3)] == [500] * 3
    api.clear_faults()
    assert api.get("list-agents").status == 200


def test_latency_delays_the_real_answer(api):
    api.add_fault(path="/list-kelvra-llms", kind="latency", latency_ms=400)
    began = time.monotonic()
    reply = api.get("list-kelvra-llms")
    assert time.monotonic() - began >= 0.4
    assert reply.status == 200 and isinstance(reply.json(), list)


def test_latency_goes_with_other_kinds(api):
    api.add_fault(path="/list-agents", kind="status", status=503, latency_ms=300)
    began = time.monotonic()
    assert api.get("list-agents").status == 503
    assert time.monotonic() - began >= 0.3


def test_dropped_connection_cuts_the_body_short(api):
    api.add_fault(path="/get-all-voices", kind="drop")
    with pytest.raises((http.client.IncompleteRead, ConnectionError)):
        api.get("get-all-voices")
    assert api.get("get-all-voices").status == 200


def test_hang_never_answers_until_the_client_gives_up(api):
    api.add_fault(path="/list-agents", kind="hang")
    with pytest.raises(socket.timeout):
        api.get("list-agents", timeout_s=1.0)
    assert api.get("list-agents").status == 200


def test_matching_by_method_prefix_and_newest_first(api):
    api.add_fault(path="/get-agent/*", kind="status", status=500, sticky=True)
    api.add_fault(path="get-agent/*", kind="status", status=418, method="GET")
    api.add_fault(path="/delete-agent/x", kind="status", status=599, method="POST")
    assert api.get("get-agent/anything").status == 418
    assert api.get("get-agent/other%2Fid").status == 500
    assert api.get("get-agent").status == 404
    assert api.delete("delete-agent/x").status == 404


def test_faults_do_not_touch_the_control_endpoint(api):
    api.add_fault(path="/_control/*", kind="hang", sticky=True)
    faults = api.control("GET", "faults").json()
    assert [fault["kind"] for fault in faults] == ["hang"]


def test_public_paths_can_fail_too(api):
    api.add_fault(path="/updates/feed.json", kind="status", status=503)
    assert api.get("updates/feed.json", key=None).status == 503


@pytest.mark.parametrize("fault", [
    {"kind": "explode", "path": "/x"},
    {"kind": "status"},
    {"kind": "status", "path": "/x", "status": 99},
    {"kind": "latency", "path": "/x", "latency_ms": -5},
    {"kind": "status", "path": "/x", "sticky": "yes"},
])
def test_malformed_faults_are_refused(api, fault):
    reply = api.control("POST", "faults", fault)
    assert reply.status == 422 and reply.error_message
    assert api.control("GET", "faults").json() == []


def test_agent_faults_are_control_requests(api):
    assert api.control("POST", "agents-vanish", token="not-the-token").status == 401
    assert api.control("PUT", "agents", {"stay_away": "yes"}).status == 422
    assert api.control("PUT", "agents", {"stay_away": False}).status == 204
    vanished = api.control("POST", "agents-vanish")
    assert vanished.status == 200 and isinstance(vanished.json()["vanished"], int)


@pytest.mark.parametrize("body, message", [
    ({}, "reply_delay_ms is required"),
    ({"reply_delay_ms": "500"}, "reply_delay_ms must be an integer"),
    ({"reply_delay_ms": 1.5}, "reply_delay_ms must be an integer"),
    ({"reply_delay_ms": True}, "reply_delay_ms must be an integer"),
    ({"reply_delay_ms": -1}, "reply_delay_ms must be from 0 to 60000"),
    ({"reply_delay_ms": 60_001}, "reply_delay_ms must be from 0 to 60000"),
    ({"reply_delay_ms": 0, "reply_pause_ms": "1"}, "reply_pause_ms must be an integer"),
    ({"reply_delay_ms": 0, "reply_pause_ms": -1}, "reply_pause_ms must be from 0 to 60000"),
    ({"reply_delay_ms": 0, "reply_pause_ms": 60_001}, "reply_pause_ms must be from 0 to 60000"),
    ([500], "the body must be a JSON object"),
])
def test_bad_reply_delays_are_refused(api, body, message):
    reply = api.control("PUT", "agent", body)
    assert (reply.status, reply.error_message) == (400, message)


def test_reply_delay_is_a_control_request(api, sandbox):
    assert api.control("PUT", "agent", {"reply_delay_ms": 10}, token="not-the-token").status == 401
    try:
        reply = api.control("PUT", "agent", {"reply_delay_ms": 4000})
        assert (reply.status, reply.json()) == (200, {"reply_delay_ms": 4000, "reply_pause_ms": 0})
        reply = api.control("PUT", "agent", {"reply_delay_ms": 0, "reply_pause_ms": 3000})
        assert (reply.status, reply.json()) == (200, {"reply_delay_ms": 0, "reply_pause_ms": 3000})
    finally:
        assert api.control("PUT", "agent", {"reply_delay_ms": 0}).status == 200
