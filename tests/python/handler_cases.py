"""The cases of binding_test.py's Handlers, one a process, so that a crash or a
hang fails that case alone: handlers that raise, that replace their own slot,
and Ctrl-C, against a worldsim that the parent runs.

Usage: handler_cases.py CASE UNIVERSE_PORT VIEWER_PORT WORLD
Exit status 0 when the case holds; the watchdog ends a stuck case with 1.
"""

import faulthandler
import gc
import os
import signal
import socket
import sys
import threading
import weakref

from fixture import BINDING, request

sys.path.insert(0, BINDING)

import worldlink as wl  # noqa: E402

# Well below the 30 s in which a login gives up by itself.
WATCHDOG_SECONDS = 20


class Boom(Exception):
    """What the handlers of these cases raise."""


def enter(name):
    """A new instance, logged in and in the case's world; left current."""
    bot = wl.wl_create("127.0.0.1", UNIVERSE)
    wl.wl_string_set(wl.ATTR_LOGIN_NAME, name)
    wl.wl_int_set(wl.ATTR_LOGIN_OWNER, 7)
    wl.wl_string_set(wl.ATTR_LOGIN_PASSWORD, "secret")
    wl.wl_login()
    wl.wl_instance_set(bot)
    wl.wl_enter(WORLD)
    wl.wl_instance_set(bot)
    return bot


def say(text):
    request(VIEWER, f"/api/worlds/{WORLD}/say", {"text": text})


def visitor_session():
    """Once the viewer's picture shows the world (it lags behind)."""
    while True:
        for world in request(VIEWER, "/api/worlds"):
            if world["name"] == WORLD:
                return world["visitor"]
        wl.wl_wait(50)


def settle():
    """Returns once worldsim has read all that the current instance sent, its
    subscription mask included, so that the visitor's next line reaches the
    handlers now installed: a whisper sent after it reaches the viewer's log."""
    wl.wl_wait(0)
    text = f"settled after {wl.wl_random()}"
    wl.wl_whisper(visitor_session(), text)
    serve_until(lambda: any(line["text"] == text for line in request(VIEWER, f"/api/worlds/{WORLD}/chat?after=0")))


def serve_until(done):
    while not done():
        wl.wl_wait(50)


def outcome(call, *arguments):
    """What the call returns, or the exception it raises."""
    try:
        return call(*arguments)
    except BaseException as error:
        return error


def replace_slot(in_handler):
    """A handler raises; handler B takes its slot while that exception waits
    for its call to end (in_handler), or once it has come out; B hears the
    next avatar."""
    enter("Peer")
    enter("Seer")
    heard = []

    def b():
        heard.append(wl.wl_string(wl.ATTR_AVATAR_NAME))

    def a():
        heard.append(None)
        if len(heard) == 1:
            raise Boom()
        if in_handler:
            wl.wl_event_set(wl.EVENT_AVATAR_ADD, b)

    # Each instance is told of the visitor and the other in one flush, so the
    # second add comes in the call that the first one's exception ends.
    wl.wl_event_set(wl.EVENT_AVATAR_ADD, a)
    assert isinstance(outcome(serve_until, lambda: False), Boom)
    if not in_handler:
        wl.wl_event_set(wl.EVENT_AVATAR_ADD, b)
    # What the exception held is let go, and a handler of another slot takes
    # memory that a B let go too would have left: it would hear the adds.
    gc.collect()
    wl.wl_event_set(wl.EVENT_CHAT, lambda: heard.append("chat"))
    enter("Third")
    serve_until(lambda: heard.count("Third") == 2 or "chat" in heard)
    assert "chat" not in heard, heard


def second_exception():
    """The first exception of a call comes out of it, a second one goes to
    sys.unraisablehook."""
    enter("Peer")
    enter("Seer")
    reported = []
    sys.unraisablehook = lambda unraisable: reported.append(unraisable.exc_value)
    raised = [Boom("first"), Boom("second")]

    def a():
        if raised:
            raise raised.pop(0)

    # Each instance is told of the visitor and the other in one flush.
    wl.wl_event_set(wl.EVENT_AVATAR_ADD, a)
    assert str(outcome(serve_until, lambda: False)) == "first"
    assert [str(error) for error in reported] == ["second"], reported


def replace_own_slot():
    """A handler that replaces its own slot lives until the call that ran it
    has returned, since the library's stack runs through it until then."""
    enter("Peer")
    enter("Seer")
    seen = []

    class First:
        def __call__(self):
            wl.wl_event_set(wl.EVENT_AVATAR_ADD, then)

    def then():
        seen.append(first_alive() is not None)

    first = First()
    first_alive = weakref.ref(first)
    wl.wl_event_set(wl.EVENT_AVATAR_ADD, first)
    del first
    # Each instance is told of the visitor and the other in one flush: the
    # second add runs `then` in the call that ran `first`.
    serve_until(lambda: seen)
    assert seen[0], "the handler that replaced itself was let go while the library ran it"
    assert first_alive() is None, "a replaced handler outlives the call"


# What a chat handler does during a wait of that many milliseconds: raise
# the exception, which the wait raises again, or call the entry point, after
# which the wait answers the reason code.
ENDINGS = {
    "boom": (Boom("boom"), -1, None),
    "interrupt": (KeyboardInterrupt(), -1, None),
    "exit": (SystemExit(3), -1, None),
    "destroy": (wl.wl_destroy, -1, wl.REASON_NO_INSTANCE),
    "term": (wl.wl_term, -1, wl.REASON_NOT_INITIALIZED),
    "timed_destroy": (wl.wl_destroy, 10000, 0),
    "timed_term": (wl.wl_term, 10000, 0),
}


def end_wait(ending):
    """What a handler does ends the wait as in one piece; after an exception
    the library serves on."""
    action, milliseconds, code = ENDINGS[ending]
    enter("Seer")

    def on_chat():
        if code is None:
            raise action
        action()

    wl.wl_event_set(wl.EVENT_CHAT, on_chat)
    settle()
    say("end")
    ended = outcome(wl.wl_wait, milliseconds)
    if code is not None:
        assert (ended.code if isinstance(ended, wl.WorldlinkError) else ended) == code, ended
        return
    assert ended is action, ended
    heard = []
    wl.wl_event_set(wl.EVENT_CHAT, lambda: heard.append(wl.wl_string(wl.ATTR_CHAT_MESSAGE)))
    settle()
    say("again")
    serve_until(lambda: heard == ["again"])


def sigint_ends_wait():
    """SIGINT while wl_wait(-1) blocks, with no handler running, raises
    KeyboardInterrupt from it."""
    enter("Seer")
    heard = threading.Event()
    wl.wl_event_set(wl.EVENT_CHAT, heard.set)
    settle()

    def interrupt():
        # The chat's handler has run: the main thread is back in the library.
        if heard.wait(WATCHDOG_SECONDS):
            os.kill(os.getpid(), signal.SIGINT)

    threading.Thread(target=interrupt, daemon=True).start()
    say("wake")
    assert isinstance(outcome(wl.wl_wait, -1), KeyboardInterrupt)


def interrupt_ends_login():
    """KeyboardInterrupt from a handler ends a login that no answer would end
    for 30 s; the cancel behind it holds until wl_term."""
    enter("Seer")

    def on_chat():
        raise KeyboardInterrupt

    wl.wl_event_set(wl.EVENT_CHAT, on_chat)
    settle()
    # A universe that takes the connection and never answers.
    silent = socket.create_server(("127.0.0.1", 0))
    wl.wl_create("127.0.0.1", silent.getsockname()[1])
    say("stop")
    assert isinstance(outcome(wl.wl_login), KeyboardInterrupt)
    assert outcome(wl.wl_wait, 10).code == wl.REASON_CANCELED
    silent.close()


CASES = {
    "replace_while_pending": lambda: replace_slot(True),
    "replace_after_raise": lambda: replace_slot(False),
    "replace_own_slot": replace_own_slot,
    "second_exception": second_exception,
    **{f"wait_ended_by_{ending}": (lambda ending=ending: end_wait(ending)) for ending in ENDINGS},
    "sigint_ends_wait": sigint_ends_wait,
    "interrupt_ends_login": interrupt_ends_login,
}


def main(case, universe, viewer, world):
    global UNIVERSE, VIEWER, WORLD
    UNIVERSE, VIEWER, WORLD = int(universe), int(viewer), world
    faulthandler.enable()
    faulthandler.dump_traceback_later(WATCHDOG_SECONDS, exit=True)
    wl.wl_init()
    CASES[case]()
    wl.wl_term()
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
