"""What the agent answers to an utterance it heard."""
from __future__ import annotations

import re

NOT_UNDERSTOOD_REPLY = "Sorry, I did not catch that. Could you say it again?"
_DEFAULT_FOLLOW_UP = "What else can I do for you?"
_MAX_PROMPT_WORDS = 25


def compose_reply(heard: str, general_prompt: str | None) -> str:
    heard = heard.strip()
    if not heard:
        return NOT_UNDERSTOOD_REPLY
    return f"You said: {heard}. {_follow_up(general_prompt)}"


def _follow_up(general_prompt: str | None) -> str:
    """The prompt's first sentence, shortened to a phrase that fits a spoken reply."""
    text = " ".join((general_prompt or "").split())
    first_sentence = re.split(r"(?<=[.!?])\s", text, maxsplit=1)[0]
    words = first_sentence.split()
    if not words:
        return _DEFAULT_FOLLOW_UP
    phrase = " ".join(words[:_MAX_PROMPT_WORDS])
    return phrase if phrase[-1] in ".!?" else phrase + "."
