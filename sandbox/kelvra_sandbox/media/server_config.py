"""The LiveKit server configuration: loopback only, nothing that reaches outside.

Every default of the server that would open a public listener or contact an
outside address is switched off explicitly:
- HTTP/WebSocket listener bound to 127.0.0.1 only;
- ICE over a single UDP port on 127.0.0.1, ICE/TCP off (it would bind every interface);
- an explicit node IP, so the server neither detects its address through STUN
  nor gives its own peer connections STUN servers;
- a loopback STUN address handed to clients, so they get no public STUN list;
- no TURN, no mDNS, no external IP, no Redis, webhooks, tracing, Prometheus or debug port.
"""
from __future__ import annotations

import json
import os
import pathlib

LOOPBACK_HOST = "127.0.0.1"
# Nothing listens there; it only replaces the public STUN list the server would
# otherwise hand to every client.
LOOPBACK_STUN_SERVER = f"{LOOPBACK_HOST}:3478"


def loopback_server_config(*, http_port: int, udp_port: int, key_file_name: str) -> dict:
    return {
        "port": http_port,
        "bind_addresses": [LOOPBACK_HOST],
        "key_file": key_file_name,
        "development": False,
        "rtc": {
            "udp_port": udp_port,
            "tcp_port": 0,
            "node_ip": LOOPBACK_HOST,
            "use_external_ip": False,
            "enable_loopback_candidate": True,
            "ips": {"includes": [f"{LOOPBACK_HOST}/32"]},
            "stun_servers": [LOOPBACK_STUN_SERVER],
            "use_mdns": False,
            "use_ice_lite": False,
            "allow_tcp_fallback": False,
        },
        "turn": {"enabled": False},
        "room": {
            # Rooms exist only while the sandbox runs a call in them: a caller's
            # token cannot bring an ended call's room back.
            "auto_create": False,
            "empty_timeout": 60,
            "departure_timeout": 5,
        },
        "logging": {"level": "info"},
    }


def write_server_config(path: pathlib.Path, config: dict) -> None:
    # JSON is a subset of YAML, so the server reads this file as it is.
    descriptor = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(descriptor, "w", encoding="utf-8") as stream:
        json.dump(config, stream, indent=2)
        stream.write("\n")
