"""Strict reading of JSON request bodies against a table of fields.

Rules: the body is a JSON object; a required key must be present and not null;
a null optional key counts as absent; a value of the wrong JSON type is refused
(a Boolean is not a number, and an integer field takes no fraction); keys the
table does not name are dropped. NaN and infinities are not JSON and are refused.
"""
from __future__ import annotations

import json
import math
from dataclasses import dataclass
from typing import Callable

from aiohttp import web

from .errors import ApiError


class BodyError(ApiError):
    def __init__(self, message: str) -> None:
        super().__init__(422, message)


Check = Callable[[object, str], object]


@dataclass(frozen=True)
class Field:
    key: str
    check: Check
    required: bool = False


def text(value: object, where: str) -> str:
    if not isinstance(value, str):
        raise BodyError(f"{where} must be a string")
    return value


def boolean(value: object, where: str) -> bool:
    if not isinstance(value, bool):
        raise BodyError(f"{where} must be a boolean")
    return value


def number(value: object, where: str) -> float:
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise BodyError(f"{where} must be a number")
    if not math.isfinite(value):  # 1e400 reads as infinity
        raise BodyError(f"{where} must be a finite number")
    return value


def integer(value: object, where: str) -> int:
    if isinstance(value, bool) or not isinstance(value, int):
        raise BodyError(f"{where} must be an integer")
    if not -2**63 <= value < 2**63:
        raise BodyError(f"{where} does not fit in 64 bits")
    return value


def text_list(value: object, where: str) -> list[str]:
    if not isinstance(value, list):
        raise BodyError(f"{where} must be an array of strings")
    return [text(item, f"{where}[{index}]") for index, item in enumerate(value)]


def text_map(value: object, where: str) -> dict[str, str]:
    if not isinstance(value, dict):
        raise BodyError(f"{where} must be an object of strings")
    return {key: text(item, f"{where}.{key}") for key, item in value.items()}


def object_of(fields: tuple[Field, ...]) -> Check:
    def check(value: object, where: str) -> dict:
        return read_fields(value, fields, where)
    return check


def list_of(check: Check) -> Check:
    def check_list(value: object, where: str) -> list:
        if not isinstance(value, list):
            raise BodyError(f"{where} must be an array")
        return [check(item, f"{where}[{index}]") for index, item in enumerate(value)]
    return check_list


def read_fields(value: object, fields: tuple[Field, ...], where: str = "") -> dict:
    if not isinstance(value, dict):
        raise BodyError(f"{where or 'the body'} must be a JSON object")
    result = {}
    for field in fields:
        path = f"{where}.{field.key}" if where else field.key
        item = value.get(field.key)
        if item is None:
            if field.required:
                raise BodyError(f"{path} is required")
            continue
        result[field.key] = field.check(item, path)
    return result


def _refuse_constant(name: str) -> object:
    raise ValueError(f"{name} is not a JSON number")


async def read_json_body(request: web.Request, fields: tuple[Field, ...]) -> dict:
    raw = await request.read()
    try:
        body = json.loads(raw, parse_constant=_refuse_constant)
    except (ValueError, RecursionError) as error:
        raise ApiError(400, f"the request body is not valid JSON: {error}") from None
    return read_fields(body, fields)
