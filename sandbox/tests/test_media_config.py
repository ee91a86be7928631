"""The LiveKit server's configuration and credentials keep everything on loopback."""
import os
import pathlib
import stat

import pytest

from kelvra_sandbox.media.credentials import load_or_create_credentials
from kelvra_sandbox.media.server_config import loopback_server_config


@pytest.fixture
def config():
    return loopback_server_config(http_port=7880, udp_port=7882, key_file_name="keys.yaml")


@pytest.mark.parametrize("path, expected", [
    ("bind_addresses", ["127.0.0.1"]),
    ("rtc.node_ip", "127.0.0.1"),
    ("rtc.ips.includes", ["127.0.0.1/32"]),
    ("rtc.enable_loopback_candidate", True),
    ("rtc.tcp_port", 0),
    ("rtc.use_external_ip", False),
    ("rtc.use_mdns", False),
    ("rtc.use_ice_lite", False),
    ("rtc.allow_tcp_fallback", False),
    ("turn.enabled", False),
    ("development", False),
    ("room.auto_create", False),
])
def test_switch_that_keeps_the_server_local(config, path, expected):
    value = config
    for key in path.split("."):
        value = value[key]
    assert value == expected


def test_clients_are_handed_only_a_loopback_stun_server(config):
    assert all(server.startswith("127.") for server in config["rtc"]["stun_servers"])


@pytest.mark.parametrize("key", [
    "redis", "webhook", "trace", "prometheus", "prometheus_port", "debug_handler",
    "region", "node_selector", "signal_relay", "keys",
])
def test_outside_reaching_or_secret_sections_are_absent(config, key):
    assert key not in config
    assert "turn_servers" not in config["rtc"]


def test_credentials_are_created_owner_only_and_reused(tmp_path):
    key_file = tmp_path / "keys.yaml"
    first = load_or_create_credentials(key_file)
    assert stat.S_IMODE(key_file.stat().st_mode) == 0o600
    assert len(first.secret) >= 32
    assert first.secret not in repr(first)
    assert load_or_create_credentials(key_file) == first


def test_two_data_folders_get_different_credentials(tmp_path):
    one = load_or_create_credentials(tmp_path / "a.yaml")
    other = load_or_create_credentials(tmp_path / "b.yaml")
    assert (one.key, one.secret) != (other.key, other.secret)


@pytest.mark.parametrize("mode, content, error", [
    (0o644, "APIkey: " + "s" * 40 + "\n", PermissionError),
    (0o600, "APIkey: short\n", ValueError),
    (0o600, "no separator here\n", ValueError),
    (0o600, "a: " + "s" * 40 + "\nb: " + "t" * 40 + "\n", ValueError),
])
def test_unusable_key_file_is_refused(tmp_path: pathlib.Path, mode, content, error):
    key_file = tmp_path / "keys.yaml"
    key_file.write_text(content)
    os.chmod(key_file, mode)
    with pytest.raises(error):
        load_or_create_credentials(key_file)
