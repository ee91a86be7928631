"""The agent's replies: states and edges followed by the documented keyword rule, and the end-call tool."""
import pytest

from kelvra_sandbox.media.conversation import (FAREWELL_REPLY, NOT_UNDERSTOOD_REPLY, Conversation, ConversationPlan,
                                               keywords_of)

END_CALL = {"type": "end_call", "name": "end_call", "description": "Hang up once the caller has nothing more to ask."}
RESTAURANT = {
    "general_prompt": "You take table bookings for Luigi's. Be brief.",
    "general_tools": [END_CALL],
    "states": [
        {"name": "greet", "state_prompt": "Ask how many guests are coming. Then ask when.",
         "edges": [{"destination_state_name": "booking", "description": "The caller wants to book a table."},
                   {"destination_state_name": "hours", "description": "The caller asks about opening hours."}]},
        {"name": "booking", "state_prompt": "Confirm the booking and its time.",
         "edges": [{"destination_state_name": "greet", "description": "The caller cancels."}]},
        {"name": "hours", "state_prompt": "We open at noon every day.", "edges": []},
    ],
    "starting_state": "greet",
    "model": "gpt-4o",
}


def replies(llm, *heard):
    conversation = Conversation(ConversationPlan.from_llm(llm))
    return [(reply.text, reply.state, reply.ends_call) for reply in map(conversation.reply_to, heard)]


@pytest.mark.parametrize("heard, expected", [
    # An edge's keyword, or a word it begins or that begins it, takes the edge.
    (["I want to book a table for two at seven."],
     [("You said: I want to book a table for two at seven. Confirm the booking and its time.", "booking", False)]),
    (["Booking for tonight?"], [("You said: Booking for tonight? Confirm the booking and its time.", "booking", False)]),
    # No keyword: the state stays and its prompt's first sentence answers.
    (["Hello"], [("You said: Hello. Ask how many guests are coming.", "greet", False)]),
    # The first matching edge in the configured order wins; one edge a turn.
    (["Book a table, and what are your opening hours?"],
     [("You said: Book a table, and what are your opening hours? Confirm the booking and its time.", "booking",
       False)]),
    (["What are your hours?", "Book a table"],
     [("You said: What are your hours? We open at noon every day.", "hours", False),
      ("You said: Book a table. We open at noon every day.", "hours", False)]),
    (["book", "I cancel it", "book"],
     [("You said: book. Confirm the booking and its time.", "booking", False),
      ("You said: I cancel it. Ask how many guests are coming.", "greet", False),
      ("You said: book. Confirm the booking and its time.", "booking", False)]),
    # Nothing heard: the agent asks again and the state stays.
    (["", "   "], [(NOT_UNDERSTOOD_REPLY, "greet", False)] * 2),
    # A farewell ends the call when the configuration has the end-call tool.
    (["Thanks for your help. Goodbye."],
     [(f"You said: Thanks for your help. Goodbye. {FAREWELL_REPLY}", "greet", True)]),
    (["OK bye-bye"], [(f"You said: OK bye-bye. {FAREWELL_REPLY}", "greet", True)]),
    (["You can hang up now", "That's all"],
     [(f"You said: You can hang up now. {FAREWELL_REPLY}", "greet", True),
      (f"You said: That's all. {FAREWELL_REPLY}", "greet", True)]),
    # Words that only contain a farewell's letters are not one.
    (["Maybe by seven"], [("You said: Maybe by seven. Ask how many guests are coming.", "greet", False)]),
])
def test_states_and_edges_follow_the_keyword_rule(heard, expected):
    assert replies(RESTAURANT, *heard) == expected


def test_without_an_end_call_tool_a_farewell_is_an_ordinary_turn():
    llm = {**RESTAURANT, "general_tools": [{"type": "transfer_call", "name": "transfer"}]}
    assert replies(llm, "Goodbye") == [("You said: Goodbye. Ask how many guests are coming.", "greet", False)]


@pytest.mark.parametrize("llm, expected", [
    # No states: the general prompt's first sentence, as a phrase of at most 25 words.
    ({"general_prompt": "You are a dentist's receptionist. Be brief."},
     ("You said: hello. You are a dentist's receptionist.", None)),
    ({"general_prompt": "  Greet   callers warmly "}, ("You said: hello. Greet callers warmly.", None)),
    ({"general_prompt": " ".join(["word"] * 40)}, ("You said: hello. " + " ".join(["word"] * 25) + ".", None)),
    (None, ("You said: hello. What else can I do for you?", None)),
    ({"general_prompt": "   \n", "states": []}, ("You said: hello. What else can I do for you?", None)),
    # A starting state that is not a state: the first state.
    ({**RESTAURANT, "starting_state": "nowhere"}, ("You said: hello. Ask how many guests are coming.", "greet")),
    ({**RESTAURANT, "starting_state": None}, ("You said: hello. Ask how many guests are coming.", "greet")),
])
def test_the_reply_draws_on_the_current_prompt(llm, expected):
    ((text, state, ends_call),) = replies(llm, "hello")
    assert (text, state) == expected and not ends_call


def test_an_edge_to_a_missing_state_is_passed_over():
    llm = {"states": [{"name": "a", "state_prompt": "In a.", "edges": [
        {"destination_state_name": "gone", "description": "Booking"},
        {"destination_state_name": "b", "description": "Booking"}]},
        {"name": "b", "state_prompt": "In b.", "edges": []}]}
    assert replies(llm, "booking") == [("You said: booking. In b.", "b", False)]


@pytest.mark.parametrize("description, expected", [
    ("The caller wants to book a table.", {"book", "table"}),
    ("The caller has described the problem.", {"described", "problem"}),
    ("Name and birth date known.", {"name", "birth", "date", "known"}),
    ("Patient's name", {"patient", "name"}),
    ("", set()),
])
def test_keywords_are_the_descriptions_words_that_say_something(description, expected):
    assert keywords_of(description) == expected
