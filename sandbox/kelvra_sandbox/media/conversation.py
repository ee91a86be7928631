"""What the agent answers, turn by turn, following its LLM configuration's states and edges.

The rule is kept simple so that a developer can predict every reply (see
docs/sandbox-agent.md):
  - nothing heard: NOT_UNDERSTOOD_REPLY, the state stays;
  - a farewell heard ("goodbye", "bye", "hang up", "that's all") while the
    configuration has an end-call tool: FAREWELL_REPLY, and the agent ends the call;
  - otherwise the first edge of the current state, in the configured order,
    with a keyword of its description among the caller's words is taken;
  - the reply is "You said: <what was heard>." followed by the first sentence
    of the (new) state's prompt, or of the general prompt when there are no
    states.
"""
from __future__ import annotations

import logging
import re
from dataclasses import dataclass

NOT_UNDERSTOOD_REPLY = "Sorry, I did not catch that. Could you say it again?"
FAREWELL_REPLY = "Thank you for calling. Goodbye!"
END_CALL_TOOL_TYPE = "end_call"
_DEFAULT_FOLLOW_UP = "What else can I do for you?"
_MAX_PROMPT_WORDS = 25
# A keyword matches a heard word that it begins or that begins it, when the
# shorter of the two has at least this many letters ("book" and "booking").
_MIN_PREFIX_LETTERS = 4
_MIN_KEYWORD_LETTERS = 3
_FAREWELL_WORDS = frozenset({"goodbye", "bye"})
_FAREWELL_PHRASES = (("hang", "up"), ("that's", "all"), ("that", "is", "all"))
# Words of an edge's description that say nothing about what the caller says.
STOP_WORDS = frozenset("""
    a about above after again all also am an and any are as at be been before being but by can could did do does
    done for from had has have having he her him his how i if in into is it its just me more most my no not now of
    on once only or other our out over own same she should so some such than that the their them then there these
    they this those through to too under until up very was we were what when where which while who whom why will
    with would you your caller agent user customer person someone says said say tells told asks asked wants wanted
""".split())

log = logging.getLogger(__name__)


@dataclass(frozen=True)
class Edge:
    destination: str
    description: str
    keywords: frozenset[str]


@dataclass(frozen=True)
class State:
    name: str
    prompt: str
    edges: tuple[Edge, ...]


@dataclass(frozen=True)
class ConversationPlan:
    """The parts of an LLM configuration that drive the sandbox's agent."""
    general_prompt: str | None = None
    states: tuple[State, ...] = ()
    starting_state: str | None = None
    can_end_call: bool = False

    @classmethod
    def from_llm(cls, llm: dict | None) -> ConversationPlan:
        if not llm:
            return cls()
        states = tuple(
            State(state["name"], state.get("state_prompt") or "",
                  tuple(Edge(edge["destination_state_name"], edge.get("description") or "",
                             keywords_of(edge.get("description") or ""))
                        for edge in state.get("edges") or ()))
            for state in llm.get("states") or ())
        tools = llm.get("general_tools") or ()
        return cls(general_prompt=llm.get("general_prompt"), states=states,
                   starting_state=llm.get("starting_state"),
                   can_end_call=any(tool.get("type") == END_CALL_TOOL_TYPE for tool in tools))


@dataclass(frozen=True)
class Reply:
    text: str
    state: str | None  # the state the conversation is in after this reply
    ends_call: bool = False


def words_of(text: str) -> list[str]:
    return [word.strip("'") for word in re.findall(r"[a-z0-9']+", text.lower().replace("’", "'"))
            if word.strip("'")]


def keywords_of(description: str) -> frozenset[str]:
    return frozenset(word.removesuffix("'s") for word in words_of(description)
                     if len(word) >= _MIN_KEYWORD_LETTERS and word not in STOP_WORDS)


def _matches(keyword: str, word: str) -> bool:
    if keyword == word:
        return True
    shorter, longer = sorted((keyword, word), key=len)
    return len(shorter) >= _MIN_PREFIX_LETTERS and longer.startswith(shorter)


class Conversation:
    """One call's position in its configuration's state machine."""

    def __init__(self, plan: ConversationPlan) -> None:
        self._plan = plan
        self._states = {state.name: state for state in plan.states}
        first = plan.starting_state if plan.starting_state in self._states else None
        if first is None and plan.states:
            first = plan.states[0].name
        self._state = first

    @property
    def state(self) -> str | None:
        return self._state

    def reply_to(self, heard: str) -> Reply:
        heard = " ".join(heard.split())
        if not heard:
            return Reply(NOT_UNDERSTOOD_REPLY, self._state)
        words = words_of(heard)
        if self._plan.can_end_call and self._is_farewell(words):
            return Reply(f"{_echo(heard)} {FAREWELL_REPLY}", self._state, ends_call=True)
        self._follow_edge(words)
        return Reply(f"{_echo(heard)} {first_sentence(self._prompt())}", self._state)

    def _follow_edge(self, words: list[str]) -> None:
        state = self._states.get(self._state) if self._state else None
        if state is None:
            return
        for edge in state.edges:
            if edge.destination not in self._states:
                log.warning("state %s has an edge to %s, which is not a state", state.name, edge.destination)
                continue
            if any(_matches(keyword, word) for keyword in edge.keywords for word in words):
                self._state = edge.destination
                return

    def _prompt(self) -> str | None:
        if self._state is not None:
            return self._states[self._state].prompt
        return self._plan.general_prompt

    @staticmethod
    def _is_farewell(words: list[str]) -> bool:
        if _FAREWELL_WORDS.intersection(words):
            return True
        return any(tuple(words[i:i + len(phrase)]) == phrase
                   for phrase in _FAREWELL_PHRASES for i in range(len(words)))


def _echo(heard: str) -> str:
    return f"You said: {heard}" + ("" if heard[-1] in ".!?" else ".")


def first_sentence(prompt: str | None) -> str:
    """The prompt's first sentence, shortened to a phrase that fits a spoken reply."""
    text = " ".join((prompt or "").split())
    sentence = re.split(r"(?<=[.!?])\s", text, maxsplit=1)[0]
    words = sentence.split()
    if not words:
        return _DEFAULT_FOLLOW_UP
    phrase = " ".join(words[:_MAX_PROMPT_WORDS])
    return phrase if phrase[-1] in ".!?" else phrase + "."
