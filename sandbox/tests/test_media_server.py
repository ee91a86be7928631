"""The LiveKit server child process run by MediaService, and the tokens it mints."""
import ipaddress
import os
import pathlib
import socket

import pytest
from livekit import api

from kelvra_sandbox.media import MediaService
from kelvra_sandbox.media.server_process import LiveKitServerError, livekit_server_binary

requires_server = pytest.mark.skipif(
    not os.access(livekit_server_binary(), os.X_OK),
    reason="livekit-server is not built; run scripts/build-livekit-server")


def server_pid(service: MediaService) -> int:
    return service._server._process.pid


def _socket_inodes(pid: int) -> set[str]:
    inodes = set()
    for fd in pathlib.Path(f"/proc/{pid}/fd").iterdir():
        target = os.readlink(fd)
        if target.startswith("socket:["):
            inodes.add(target[len("socket:["):-1])
    return inodes


def _decode_address(hex_address: str) -> ipaddress.IPv4Address | ipaddress.IPv6Address:
    raw = bytes.fromhex(hex_address.split(":")[0])
    # /proc/net lists addresses as host-order 32-bit words.
    words = b"".join(raw[i:i + 4][::-1] for i in range(0, len(raw), 4))
    return ipaddress.ip_address(words)


def local_addresses_of(pid: int) -> list[tuple[str, ipaddress._BaseAddress]]:
    inodes = _socket_inodes(pid)
    found = []
    for table in ("tcp", "tcp6", "udp", "udp6"):
        lines = pathlib.Path(f"/proc/{pid}/net/{table}").read_text().splitlines()[1:]
        for line in lines:
            fields = line.split()
            if fields[9] in inodes:
                found.append((table, _decode_address(fields[1])))
    return found


@requires_server
@pytest.mark.asyncio
async def test_server_holds_only_loopback_sockets(media):
    addresses = local_addresses_of(server_pid(media))
    assert {table for table, _ in addresses} >= {"tcp", "udp"}
    assert all(address.is_loopback for _, address in addresses), addresses


@requires_server
@pytest.mark.asyncio
async def test_url_points_at_the_answering_loopback_listener(media):
    host, port = media.url.removeprefix("ws://").split(":")
    assert host == "127.0.0.1"
    with socket.create_connection((host, int(port)), timeout=2):
        pass


@requires_server
@pytest.mark.asyncio
async def test_credentials_survive_a_restart(tmp_path):
    first = MediaService(tmp_path)
    await first.start()
    token = first.caller_token("room-a", "caller")
    await first.stop()
    second = MediaService(tmp_path)
    await second.start()
    try:
        api.TokenVerifier(second._credentials.key, second._credentials.secret).verify(token)
    finally:
        await second.stop()


@requires_server
@pytest.mark.asyncio
async def test_stop_leaves_no_server_process(tmp_path):
    service = MediaService(tmp_path)
    await service.start()
    pid = server_pid(service)
    await service.stop()
    with pytest.raises(ProcessLookupError):
        os.kill(pid, 0)
    await service.stop()  # a second stop is harmless


@requires_server
@pytest.mark.asyncio
async def test_caller_token_admits_to_its_room_only(media):
    token = media.caller_token("call_123", "caller-1")
    claims = api.TokenVerifier(media._credentials.key, media._credentials.secret).verify(token)
    assert claims.identity == "caller-1"
    assert claims.video.room == "call_123"
    assert claims.video.room_join is True
    assert not claims.video.room_create and not claims.video.room_admin and not claims.video.room_list
    assert claims.video.can_publish_sources == ["microphone"]


@requires_server
@pytest.mark.asyncio
async def test_agent_identity_is_refused_for_callers(media):
    with pytest.raises(ValueError):
        media.caller_token("call_123", "server")


@pytest.mark.asyncio
async def test_missing_binary_is_reported(tmp_path, monkeypatch):
    monkeypatch.setenv("KELVRA_LIVEKIT_SERVER", str(tmp_path / "absent"))
    service = MediaService(tmp_path / "data")
    with pytest.raises(LiveKitServerError, match="build-livekit-server"):
        await service.start()
    await service.stop()


@requires_server
@pytest.mark.asyncio
async def test_server_that_cannot_start_is_reported_with_its_log(tmp_path):
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        service = MediaService(tmp_path, http_port=taken.getsockname()[1])
        with pytest.raises(LiveKitServerError, match="livekit-server.log"):
            await service.start()
        await service.stop()
