"""The media side of the sandbox: a loopback-only LiveKit server and the agent of each web call."""
from .records import CallOutcome, CallSetup
from .service import MediaService

__all__ = ["CallOutcome", "CallSetup", "MediaService"]
