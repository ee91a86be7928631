"""Errors that become a platform error response: a status and a JSON body with "error_message"."""
from __future__ import annotations

from aiohttp import web


class ApiError(Exception):
    def __init__(self, status: int, message: str) -> None:
        super().__init__(message)
        self.status = status
        self.message = message


def not_found(what: str, identifier: str) -> ApiError:
    return ApiError(404, f"{what} {identifier!r} not found")


def error_response(status: int, message: str, headers: dict[str, str] | None = None) -> web.Response:
    return web.json_response({"error_message": message}, status=status, headers=headers)
