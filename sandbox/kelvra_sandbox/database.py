"""SQLite storage of the platform's records as JSON documents.

Agents, LLM configurations, voices and phone numbers live in one table keyed by
(kind, id) and are listed in insertion order. Calls have their own table whose
columns carry what list-calls filters and sorts by.
"""
from __future__ import annotations

import contextlib
import json
import pathlib
import sqlite3
from dataclasses import dataclass, field
from typing import Iterable, Iterator

AGENT = "agent"
LLM = "llm"
VOICE = "voice"
PHONE_NUMBER = "phone_number"

_SCHEMA = """
CREATE TABLE IF NOT EXISTS documents (
    kind TEXT NOT NULL,
    id TEXT NOT NULL,
    doc TEXT NOT NULL,
    UNIQUE (kind, id)
);
CREATE TABLE IF NOT EXISTS calls (
    call_id TEXT NOT NULL UNIQUE,
    agent_id TEXT NOT NULL,
    start_timestamp INTEGER NOT NULL,
    end_timestamp INTEGER,
    doc TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS calls_by_start ON calls (start_timestamp);
CREATE TABLE IF NOT EXISTS meta (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
"""


def _encode(doc: dict) -> str:
    return json.dumps(doc, separators=(",", ":"), ensure_ascii=False, allow_nan=False)


@dataclass
class CallQuery:
    """Filters of list-calls; None leaves a bound open. Comparisons are strict."""
    after_start_timestamp: int | None = None
    before_start_timestamp: int | None = None
    after_end_timestamp: int | None = None
    before_end_timestamp: int | None = None
    agent_ids: list[str] = field(default_factory=list)
    descending: bool = True
    limit: int | None = None


class Database:
    def __init__(self, path: pathlib.Path) -> None:
        self._connection = sqlite3.connect(path, isolation_level=None)
        self._connection.execute("PRAGMA busy_timeout = 10000")
        self._connection.execute("PRAGMA journal_mode = WAL")
        self._connection.executescript(_SCHEMA)

    def close(self) -> None:
        self._connection.close()

    @contextlib.contextmanager
    def transaction(self) -> Iterator[None]:
        """All writes inside happen together or not at all; nested uses join the outer one."""
        if self._connection.in_transaction:
            yield
            return
        self._connection.execute("BEGIN")
        try:
            yield
        except BaseException:
            self._connection.execute("ROLLBACK")
            raise
        self._connection.execute("COMMIT")

    def meta(self, key: str) -> str | None:
        row = self._connection.execute("SELECT value FROM meta WHERE key = ?", (key,)).fetchone()
        return row[0] if row else None

    def set_meta(self, key: str, value: str) -> None:
        self._connection.execute(
            "INSERT INTO meta (key, value) VALUES (?, ?) ON CONFLICT (key) DO UPDATE SET value = excluded.value",
            (key, value))

    # Documents

    def get(self, kind: str, record_id: str) -> dict | None:
        row = self._connection.execute(
            "SELECT doc FROM documents WHERE kind = ? AND id = ?", (kind, record_id)).fetchone()
        return json.loads(row[0]) if row else None

    def list(self, kind: str) -> list[dict]:
        rows = self._connection.execute("SELECT doc FROM documents WHERE kind = ? ORDER BY rowid", (kind,))
        return [json.loads(doc) for (doc,) in rows]

    def list_json(self, kind: str) -> bytes:
        """The records of `kind` as one JSON array, joined from their stored
        text without decoding them: a list of 100,000 agents is served in a
        few milliseconds instead of most of a second."""
        rows = self._connection.execute("SELECT doc FROM documents WHERE kind = ? ORDER BY rowid", (kind,))
        return ("[" + ",".join(doc for (doc,) in rows) + "]").encode()

    def insert(self, kind: str, record_id: str, doc: dict) -> None:
        self.insert_many(kind, [(record_id, doc)])

    def insert_many(self, kind: str, records: Iterable[tuple[str, dict]]) -> None:
        with self.transaction():
            self._connection.executemany(
                "INSERT INTO documents (kind, id, doc) VALUES (?, ?, ?)",
                ((kind, record_id, _encode(doc)) for record_id, doc in records))

    def replace(self, kind: str, record_id: str, doc: dict) -> bool:
        cursor = self._connection.execute(
            "UPDATE documents SET doc = ? WHERE kind = ? AND id = ?", (_encode(doc), kind, record_id))
        return cursor.rowcount == 1

    def delete(self, kind: str, record_id: str) -> bool:
        cursor = self._connection.execute("DELETE FROM documents WHERE kind = ? AND id = ?", (kind, record_id))
        return cursor.rowcount == 1

    # Calls

    def get_call(self, call_id: str) -> dict | None:
        row = self._connection.execute("SELECT doc FROM calls WHERE call_id = ?", (call_id,)).fetchone()
        return json.loads(row[0]) if row else None

    def insert_call(self, doc: dict) -> None:
        self.insert_calls([doc])

    def insert_calls(self, docs: Iterable[dict]) -> None:
        with self.transaction():
            self._connection.executemany(
                "INSERT INTO calls (call_id, agent_id, start_timestamp, end_timestamp, doc) VALUES (?, ?, ?, ?, ?)",
                ((doc["call_id"], doc["agent_id"], doc["start_timestamp"], doc.get("end_timestamp"), _encode(doc))
                 for doc in docs))

    def replace_call(self, doc: dict) -> bool:
        cursor = self._connection.execute(
            "UPDATE calls SET agent_id = ?, start_timestamp = ?, end_timestamp = ?, doc = ? WHERE call_id = ?",
            (doc["agent_id"], doc["start_timestamp"], doc.get("end_timestamp"), _encode(doc), doc["call_id"]))
        return cursor.rowcount == 1

    def list_calls(self, query: CallQuery) -> list[dict]:
        conditions: list[str] = []
        parameters: list[object] = []
        for column, operator, value in (
                ("start_timestamp", ">", query.after_start_timestamp),
                ("start_timestamp", "<", query.before_start_timestamp),
                ("end_timestamp", ">", query.after_end_timestamp),
                ("end_timestamp", "<", query.before_end_timestamp)):
            if value is not None:
                conditions.append(f"{column} {operator} ?")
                parameters.append(value)
        if query.agent_ids:
            conditions.append(f"agent_id IN ({', '.join('?' * len(query.agent_ids))})")
            parameters.extend(query.agent_ids)
        where = f"WHERE {' AND '.join(conditions)}" if conditions else ""
        direction = "DESC" if query.descending else "ASC"
        limit = ""
        if query.limit is not None:
            limit = "LIMIT ?"
            parameters.append(query.limit)
        rows = self._connection.execute(
            f"SELECT doc FROM calls {where} ORDER BY start_timestamp {direction}, rowid {direction} {limit}",
            parameters)
        return [json.loads(doc) for (doc,) in rows]
