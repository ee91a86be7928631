"""What a hostile media server can make `kelvra call` hold, against what a
call's start holds; and how large LiveKit's largest signalling message, the
join response, grows with the room.

Part one encodes join responses with LiveKit's own protobuf (the package the
sandbox uses) for rooms of N participants, each with one audio track, a name,
200 bytes of metadata and three attributes, and for participants at the
server's limits (512 KiB of metadata, 64 KiB of attributes).

Part two runs `kelvra call`, for a start a 10-s call with the sandbox's agent,
then against a loopback server of this script's (a REST endpoint that answers
create-web-call, and a media server) in each case, and reports the process's
peak resident memory (the kernel's accounting), its exit and its last line:
  - join, then leave: the server sends a join and, once the client has
    answered it, a leave; the client builds its peer connections and ends.
  - refused: the upgrade and its explanation refused with a short reason.
  - one frame of 1,200 MB: a binary frame whose header announces 1,200 MB,
    its payload sent as fast as the client takes it.
  - 400 fragments of 1 MB: a binary message that never ends.
  - refusal of 200 MB: the upgrade refused, its explanation a 200 MB body.

    signalling_benchmark.py KELVRA_BINARY
Run by scripts/bench-signalling inside a loopback-only network namespace."""
import asyncio
import base64
import hashlib
import json
import os
import pathlib
import struct
import subprocess
import sys
import tempfile
import uuid
import wave

from livekit.protocol import models, rtc

REPO = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "sandbox"))
from kelvra_sandbox.processes import exported_values  # noqa: E402

MEGABYTE = 1000 * 1000


def participant(index: int, metadata: int = 200, attributes: int = 3, attribute_size: int = 32):
    info = models.ParticipantInfo(
        sid="PA_" + uuid.uuid4().hex[:12], identity=str(uuid.uuid4()), state=models.ParticipantInfo.ACTIVE,
        metadata="m" * metadata, joined_at=1767500000, joined_at_ms=1767500000123, name=f"Participant {index}",
        version=7, permission=models.ParticipantPermission(can_subscribe=True, can_publish=True,
                                                           can_publish_data=True),
        region="eu-west", is_publisher=True, kind=models.ParticipantInfo.AGENT)
    for number in range(attributes):
        info.attributes[f"attribute-{number}"] = "v" * attribute_size
    track = info.tracks.add(sid="TR_" + uuid.uuid4().hex[:12], type=models.AUDIO, name="microphone",
                            source=models.TrackSource.MICROPHONE, mime_type="audio/opus", mid="0", stream="camera",
                            version=models.TimedVersion(unix_micro=1767500000123456, ticks=3))
    track.codecs.add(mime_type="audio/opus", mid="0", cid="microphone-" + uuid.uuid4().hex[:8])
    track.audio_features.append(models.TF_ECHO_CANCELLATION)
    return info


def join_response(others: int, **sizes) -> rtc.SignalResponse:
    join = rtc.JoinResponse(
        room=models.Room(sid="RM_bench", name="call_" + uuid.uuid4().hex, empty_timeout=300,
                         creation_time=1767500000, num_participants=others + 1),
        participant=participant(0), ping_timeout=15, ping_interval=5, subscriber_primary=True,
        server_info=models.ServerInfo(version="1.13.5", protocol=17, region="local"))
    for index in range(others):
        join.other_participants.append(participant(index + 1, **sizes))
    return rtc.SignalResponse(join=join)


def message_sizes() -> None:
    print("join response, other participants, bytes, bytes per participant")
    for others in (1, 10, 100, 1000, 10000):
        size = len(join_response(others).SerializeToString())
        print(f"ordinary, {others}, {size}, {size / others:.0f}")
    limits = dict(metadata=512 * 1024, attributes=64, attribute_size=1000)
    for others in (1, 28):
        size = len(join_response(others, **limits).SerializeToString())
        print(f"at the server's limits, {others}, {size}, {size / others:.0f}")


def frame_header(opcode: int, final: bool, length: int) -> bytes:
    first = (0x80 if final else 0) | opcode
    if length < 126:
        return struct.pack("!BB", first, length)
    if length <= 0xFFFF:
        return struct.pack("!BBH", first, 126, length)
    return struct.pack("!BBQ", first, 127, length)


async def read_request(reader: asyncio.StreamReader):
    head = await reader.readuntil(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    method, target, _ = lines[0].split(" ", 2)
    headers = {}
    for line in lines[1:]:
        if ":" in line:
            name, value = line.split(":", 1)
            headers[name.strip().lower()] = value.strip()
    length = int(headers.get("content-length", "0"))
    if length:
        await reader.readexactly(length)
    return method, target.split("?")[0], headers


def answer(status: int, body: bytes, content_type: str = "text/plain") -> bytes:
    return (f"HTTP/1.1 {status} Bench\r\nContent-Type: {content_type}\r\nContent-Length: {len(body)}\r\n"
            "Connection: close\r\n\r\n").encode() + body


async def send_body(writer: asyncio.StreamWriter, status: int, total: int) -> None:
    writer.write(f"HTTP/1.1 {status} Bench\r\nContent-Type: text/plain\r\nContent-Length: {total}\r\n"
                 "Connection: close\r\n\r\n".encode())
    chunk = b"x" * (1 << 20)
    sent = 0
    while sent < total:
        writer.write(chunk[:min(len(chunk), total - sent)])
        sent += min(len(chunk), total - sent)
        await writer.drain()


class Server:
    """The platform's create-web-call and a media server playing `case`."""

    def __init__(self, case: str):
        self.case = case

    async def rest(self, reader, writer) -> None:
        try:
            await read_request(reader)
            details = {"call_id": "call_bench", "agent_id": "agent_bench", "call_status": "registered",
                       "cost_metadata": {"voice_provider": "bench", "llm_model": "bench",
                                         "telecommunication": "web"},
                       "opt_out_sensitive_data_storage": False, "call_type": "web_call",
                       "access_token": "bench.token.value"}
            writer.write(answer(201, json.dumps(details).encode(), "application/json"))
            await writer.drain()
        finally:
            writer.close()

    async def media(self, reader, writer) -> None:
        try:
            _, path, headers = await read_request(reader)
            if path == "/rtc/validate":
                if self.case == "refusal of 200 MB":
                    await send_body(writer, 401, 200 * MEGABYTE)
                else:
                    writer.write(answer(401, b"invalid token"))
                return
            if self.case in ("refused", "refusal of 200 MB"):
                writer.write(answer(401, b"invalid token"))
                return
            accept = base64.b64encode(hashlib.sha1(
                (headers["sec-websocket-key"] + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11").encode()).digest())
            writer.write(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         b"Sec-WebSocket-Accept: " + accept + b"\r\n\r\n")
            await writer.drain()
            await self.play(reader, writer)
        except (ConnectionError, asyncio.IncompleteReadError):
            pass
        finally:
            writer.close()

    async def play(self, reader, writer) -> None:
        chunk = bytes(1 << 20)
        if self.case == "join, then leave":
            join = join_response(1).SerializeToString()
            writer.write(frame_header(0x2, True, len(join)) + join)
            await writer.drain()
            await reader.read(1)  # the client's first request
            leave = rtc.SignalResponse(leave=rtc.LeaveRequest(reason=models.DisconnectReason.SERVER_SHUTDOWN))
            writer.write(frame_header(0x2, True, len(leave.SerializeToString())) + leave.SerializeToString())
            writer.write(frame_header(0x8, True, 2) + struct.pack("!H", 1000))
            await writer.drain()
        elif self.case == "one frame of 1,200 MB":
            total = 1200 * MEGABYTE
            writer.write(frame_header(0x2, True, total))
            sent = 0
            while sent < total:
                writer.write(chunk[:min(len(chunk), total - sent)])
                sent += min(len(chunk), total - sent)
                await writer.drain()
        elif self.case == "400 fragments of 1 MB":
            for index in range(400):
                writer.write(frame_header(0x0 if index else 0x2, False, MEGABYTE) + chunk[:MEGABYTE])
                await writer.drain()
        await reader.read()  # until the client goes


def run(command: list[str], environment: dict) -> tuple[float, int, str]:
    """Runs a client to its end: its peak resident memory in MB, its exit
    code and its last line. The peak is GNU time's: a child forked from this
    script would count this script's pages until it execs."""
    with tempfile.TemporaryFile() as output, tempfile.NamedTemporaryFile("r") as peak:
        code = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", peak.name, *command], stdout=output,
                              stderr=subprocess.STDOUT, env=environment).returncode
        output.seek(0)
        lines = [line for line in output.read().decode(errors="replace").splitlines() if line.strip()]
        kilobytes = int(peak.read().split()[-1])
    return kilobytes / 1024, code, lines[-1] if lines else ""


def call_command(kelvra: str, agent: str, seconds: int, directory: str) -> list[str]:
    silence = os.path.join(directory, "silence.wav")
    with wave.open(silence, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(48000)
        out.writeframes(bytes(48000 * 2))
    return [kelvra, "call", agent, "--seconds", str(seconds), "--mic", silence, "--speaker",
            os.path.join(directory, "heard.wav")]


async def against_hostile_server(kelvra: str, case: str, directory: str) -> tuple[float, int, str]:
    server = Server(case)
    rest = await asyncio.start_server(server.rest, "127.0.0.1", 0)
    media = await asyncio.start_server(server.media, "127.0.0.1", 0)
    environment = dict(os.environ, KELVRA_API_KEY="key_bench",
                       KELVRA_BASE_URL=f"http://127.0.0.1:{rest.sockets[0].getsockname()[1]}/",
                       KELVRA_MEDIA_URL=f"ws://127.0.0.1:{media.sockets[0].getsockname()[1]}")
    command = call_command(kelvra, "agent_bench", 30, directory)
    try:
        return await asyncio.get_running_loop().run_in_executor(None, run, command, environment)
    finally:
        rest.close()
        media.close()


def against_the_sandbox(kelvra: str, seconds: int, directory: str) -> tuple[float, int, str]:
    """A real call of `seconds` with the sandbox's agent."""
    data = os.path.join(directory, "sandbox")
    started = subprocess.run([str(REPO / "scripts" / "sandbox"), "start", "--data", data],
                             capture_output=True, text=True, check=True)
    environment = {**os.environ, **exported_values(started.stdout)}
    try:
        agents = json.loads(subprocess.run([kelvra, "list-agents"], capture_output=True, text=True,
                                           env=environment, check=True).stdout)
        return run(call_command(kelvra, agents[0]["agent_id"], seconds, directory), environment)
    finally:
        subprocess.run([str(REPO / "scripts" / "sandbox"), "stop", "--data", data], check=False,
                       capture_output=True)


async def memory(kelvra: str) -> None:
    print()
    print("case, peak resident memory (MB), exit, last line")
    with tempfile.TemporaryDirectory() as directory:
        peak, code, last = against_the_sandbox(kelvra, 10, directory)
        print(f"a 10-s call with the sandbox's agent, {peak:.0f}, {code}, {last[:160]}")
        for case in ("join, then leave", "refused", "one frame of 1,200 MB", "400 fragments of 1 MB",
                     "refusal of 200 MB"):
            peak, code, last = await against_hostile_server(kelvra, case, directory)
            print(f"{case}, {peak:.0f}, {code}, {last[:160]}")


if __name__ == "__main__":
    message_sizes()
    asyncio.run(memory(sys.argv[1]))
