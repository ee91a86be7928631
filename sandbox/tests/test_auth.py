"""The API key and the control token: who is served, and where the secrets are (not) found."""
import stat
from unittest import mock

import pytest
from aiohttp import web
from aiohttp.test_utils import make_mocked_request

from kelvra_sandbox import control
from kelvra_sandbox.errors import ApiError

OPERATIONS = [
    ("GET", "list-agents"), ("GET", "get-agent/x"), ("POST", "create-agent"), ("PATCH", "update-agent/x"),
    ("DELETE", "delete-agent/x"), ("GET", "list-kelvra-llms"), ("GET", "get-kelvra-llm/x"),
    ("POST", "create-kelvra-llm"), ("PATCH", "update-kelvra-llm/x"), ("DELETE", "delete-kelvra-llm/x"),
    ("POST", "v2/create-web-call"), ("GET", "v2/get-call/x"), ("GET", "v2/list-calls?limit=1"),
    ("POST", "create-phone-call"), ("POST", "register-call"), ("GET", "get-all-voices"),
    ("POST", "create-phone-number"), ("GET", "get-phone-number/x"), ("GET", "list-phone-numbers"),
    ("PATCH", "update-phone-number/x"), ("DELETE", "delete-phone-number/x"),
]


@pytest.mark.parametrize("method, path", OPERATIONS)
@pytest.mark.parametrize("key", [None, "", "wrong-key", "KEY-with-suffix", "ключ"],
                         ids=["missing", "empty", "wrong", "longer", "non-ascii"])
def test_every_operation_refuses_a_missing_or_wrong_key(api, method, path, key):
    if key == "KEY-with-suffix":
        key = api.api_key + "x"
    body = {} if method in ("POST", "PATCH") else None
    reply = api.request(method, path, body, key=key)
    assert reply.status == 401
    assert reply.error_message


@pytest.mark.parametrize("method, path", OPERATIONS)
def test_the_right_key_gets_past_the_check(api, method, path):
    body = {} if method in ("POST", "PATCH") else None
    assert api.request(method, path, body).status in (200, 404, 422)


def test_other_schemes_than_bearer_are_refused(api):
    reply = api.get("list-agents", key=None, headers={"Authorization": f"Basic {api.api_key}"})
    assert reply.status == 401


def test_unknown_paths_need_the_key_too(api):
    assert api.get("no-such-operation", key=None).status == 401
    reply = api.get("no-such-operation")
    assert reply.status == 404 and reply.error_message


def test_key_files_are_owner_only(sandbox):
    for name in ("api-key", "control-token"):
        path = sandbox.data_dir / name
        assert stat.S_IMODE(path.stat().st_mode) == 0o600
    assert (sandbox.data_dir / "api-key").read_text().strip() == sandbox.api_key
    assert sandbox.control_token != sandbox.api_key


@pytest.mark.parametrize("path", ["dashboard/apiKeys", "updates/feed.json"])
def test_public_pages_need_no_key_and_never_show_it(api, sandbox, path):
    reply = api.get(path, key=None)
    assert reply.status == 200
    assert sandbox.api_key.encode() not in reply.body
    assert sandbox.control_token.encode() not in reply.body


def test_dashboard_tells_how_to_get_the_key(api, sandbox):
    page = api.get("dashboard/apiKeys", key=None).body.decode()
    assert "scripts/sandbox start" in page
    assert str(sandbox.data_dir / "api-key") in page


def test_update_feed_names_a_version_and_a_download_page(api, sandbox):
    feed = api.get("updates/feed.json", key=None).json()
    assert feed["version"] and feed["download_url"].startswith(sandbox.base_url)
    page = api.get(feed["download_url"].removeprefix(sandbox.base_url), key=None)
    assert page.status == 200 and feed["version"] in page.body.decode()


def test_update_feed_version_is_set_through_control(api):
    before = api.get("updates/feed.json", key=None).json()["version"]
    assert api.control("PUT", "update-feed", {"version": "9.9.9"}).status == 204
    assert api.get("updates/feed.json", key=None).json()["version"] == "9.9.9"
    api.control("PUT", "update-feed", {"version": before})


def test_secrets_never_reach_the_log(api, sandbox):
    api.get("list-agents")
    api.get("list-agents", key="wrong-key")
    api.control("GET", "faults")
    log = (sandbox.data_dir / "sandbox.log").read_text()
    assert "list-agents" in log
    assert sandbox.api_key not in log and sandbox.control_token not in log and "wrong-key" not in log


@pytest.mark.parametrize("token, status", [(None, 200), ("", 401), ("wrong", 401), ("API", 401)])
def test_control_needs_its_own_token(api, token, status):
    if token == "API":
        token = api.api_key
    assert api.control("GET", "faults", token=token).status == status


@pytest.mark.parametrize("peer, allowed", [
    ("127.0.0.1", True), ("127.3.4.5", True), ("::1", True), ("::ffff:127.0.0.1", True),
    ("192.0.2.7", False), ("::ffff:192.0.2.7", False), ("2001:db8::1", False),
])
def test_control_serves_loopback_peers_only(peer, allowed):
    """The server listens on loopback only; this checks the guard behind that on its own."""
    app = web.Application()
    app[control.CONTROL_TOKEN] = "token"
    transport = mock.Mock()
    transport.get_extra_info.side_effect = lambda name, default=None: (peer, 1234) if name == "peername" else default
    request = make_mocked_request("GET", "/_control/faults", headers={control.TOKEN_HEADER: "token"},
                                  app=app, transport=transport)
    if allowed:
        control.authorize(request)
    else:
        with pytest.raises(ApiError) as refused:
            control.authorize(request)
        assert refused.value.status == 403
