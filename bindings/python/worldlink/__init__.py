"""worldlink for Python: the world-client library through ctypes.

The entry points keep their C names and arguments (docs/api.md describes
them), with Python values: texts are str (UTF-8), instances are opaque
handles, event handlers are any callable without arguments. A call whose
reason code is not 0 raises WorldlinkError with the code and its words.
The ATTR_, EVENT_, REASON_ and WL_COUNTER_ constants, LIBRARY_BUILD and
the WL_VERSION_ numbers come from the public header (worldlink.header).

The shared library is the one WORLDLINK_LIBRARY names, else the one beside
this package, else the system loader's libworldlink.so.1.

An exception that a handler raises (KeyboardInterrupt and SystemExit
included) ends the call that ran the handler, which raises it once it
returns, in place of its reason code: wl_wait at the end of its current
slice of WAIT_SLICE_MS, wl_create, wl_login and wl_enter at once through
wl_cancel, after which those three and wl_wait answer 480 (canceled) until
wl_term. Handlers run meanwhile go on running; a second exception in the
same call goes to sys.unraisablehook. A handler may replace or uninstall
its own slot.

Ctrl-C: wl_wait with a negative or long time waits in slices and lets
Python's signal handlers run between them, so the default one raises
KeyboardInterrupt from it within a slice. wl_create, wl_login and wl_enter
hold a signal until they return (at most 10 s for a connect, 30 s for an
answer), unless a handler runs meanwhile.
"""

import ctypes
import math
import operator
import os
import time

from . import header

LIBRARY_NAME = "libworldlink.so.1"
# The longest stretch of a negative or long wl_wait in the library before the
# binding looks again: how late Ctrl-C or a handler's exception ends it.
WAIT_SLICE_MS = 100

globals().update(header.load()[0])


class WorldlinkError(Exception):
    """A call answered with a reason code other than 0."""

    def __init__(self, code, call=None):
        self.code = code
        self.words = wl_reason_words(code)
        self.call = call
        where = call + ": " if call else ""
        super().__init__(f"{where}{self.words} ({code})")


def _load_library():
    named = os.environ.get("WORLDLINK_LIBRARY")
    if named:
        return ctypes.CDLL(named)
    beside = os.path.join(os.path.dirname(os.path.abspath(__file__)), LIBRARY_NAME)
    return ctypes.CDLL(beside if os.path.isfile(beside) else LIBRARY_NAME)


_library = _load_library()

_HANDLER = ctypes.CFUNCTYPE(None)
_int, _text, _handle = ctypes.c_int, ctypes.c_char_p, ctypes.c_void_p

# Name: result type, argument types. A result of _int is a reason code,
# except for wl_int, whose result is the attribute's value.
_PROTOTYPES = {
    "wl_init": (_int, [_int]),
    "wl_term": (_int, []),
    "wl_create": (_int, [_text, _int, ctypes.POINTER(_handle)]),
    "wl_destroy": (_int, []),
    "wl_instance": (_handle, []),
    "wl_instance_set": (_int, [_handle]),
    "wl_wait": (_int, [_int]),
    "wl_random": (ctypes.c_uint32, []),
    "wl_cancel": (_int, []),
    "wl_int": (_int, [_int]),
    "wl_string": (_text, [_int]),
    "wl_int_set": (_int, [_int, _int]),
    "wl_bool_set": (_int, [_int, _int]),
    "wl_float_set": (_int, [_int, ctypes.c_float]),
    "wl_string_set": (_int, [_int, _text]),
    "wl_login": (_int, []),
    "wl_enter": (_int, [_text]),
    "wl_exit": (_int, []),
    "wl_state_change": (_int, []),
    "wl_whisper": (_int, [_int, _text]),
    "wl_event_set": (_int, [_int, _HANDLER]),
    "wl_counter": (ctypes.c_int64, [_int]),
    "wl_reason_words": (_text, [_int]),
    "wl_version": (_int, []),
    "wl_build_string": (_text, []),
}
for _name, (_result, _arguments) in _PROTOTYPES.items():
    _function = getattr(_library, _name)
    _function.restype = _result
    _function.argtypes = _arguments


def wl_reason_words(reason):
    """The words of a reason code, or "reason NUMBER" for a code without."""
    return _library.wl_reason_words(reason).decode("utf-8", "replace")



def wl_version():
    """WL_VERSION of the library that runs: major * 10000 + minor * 100 + patch."""
    return _library.wl_version()


def wl_build_string():
    return _library.wl_build_string().decode("utf-8", "replace")


def _encode(text):
    if text is None or isinstance(text, bytes):
        return text
    return str(text).encode("utf-8")


# The library calls in progress, innermost last.
_calls = []
# Handlers by slot: ctypes calls through these objects, which must live as
# long as C may call them.
_installed = {}
# Handlers replaced while a library call runs: the library's stack may still
# run through one of them (a handler that replaces its own slot), so they
# are let go only once the outermost call has returned.
_retired = []


class _Call:
    """One library call in progress. Handlers run inside it, and the first
    exception one raises is kept for it: an exception cannot travel through
    the C library. The call raises it again once it returns."""

    def __init__(self, name, ends_by_cancel=False):
        self.name = name
        # wl_create, wl_login and wl_enter cannot be cut into slices: only
        # wl_cancel ends them early.
        self.ends_by_cancel = ends_by_cancel
        self.raised = None

    def __enter__(self):
        _calls.append(self)
        return self

    def __exit__(self, kind, error, traceback):
        _calls.pop()
        if not _calls:
            _retired.clear()
        # Ctrl-C between two slices of a wait that a handler's exception
        # was about to end: that exception travels with it.
        if error is not None and self.raised is not None and error.__context__ is None:
            error.__context__ = self.raised
        return False

    def result(self, code):
        """What the call comes to: its handler's exception, else the reason code."""
        raised, self.raised = self.raised, None
        if raised is not None:
            raise raised
        if code != 0:
            raise WorldlinkError(code, self.name)
        return code


def _run(name, function, *arguments, ends_by_cancel=False):
    with _Call(name, ends_by_cancel) as call:
        return call.result(function(*arguments))


def _keep(error):
    """Keeps a handler's exception for the call that ran the handler and ends
    a call that only wl_cancel ends. False when that call holds one already
    (or none runs): the trampoline lets it go to sys.unraisablehook."""
    call = _calls[-1] if _calls else None
    if call is None or call.raised is not None:
        return False
    call.raised = error
    if call.ends_by_cancel:
        _library.wl_cancel()
    return True


def _trampoline(handler):
    def run():
        try:
            handler()
        except BaseException as error:
            if not _keep(error):
                raise

    return _HANDLER(run)


def wl_init(build=LIBRARY_BUILD):
    return _run("wl_init", _library.wl_init, build)


def wl_term():
    return _run("wl_term", _library.wl_term)


def wl_create(host=None, port=0):
    """Connects a new instance, which becomes current; returns its handle."""
    made = _handle()
    _run("wl_create", _library.wl_create, _encode(host), port, ctypes.byref(made), ends_by_cancel=True)
    return made.value


def wl_destroy():
    return _run("wl_destroy", _library.wl_destroy)


def wl_instance():
    """The current instance's handle, or None."""
    return _library.wl_instance()


def wl_instance_set(instance):
    return _run("wl_instance_set", _library.wl_instance_set, instance)


def wl_wait(milliseconds):
    """Serves every link for that long; 0 drains what is ready; negative:
    until no instance is left (WorldlinkError 445).

    A wait longer than WAIT_SLICE_MS runs in slices of it, and Python's
    signal handlers run between them: Ctrl-C raises KeyboardInterrupt from
    it within a slice, and a handler's exception ends it at the end of the
    slice in which it was raised."""
    milliseconds = operator.index(milliseconds)
    with _Call("wl_wait") as call:
        if 0 <= milliseconds <= WAIT_SLICE_MS:
            return call.result(_library.wl_wait(milliseconds))
        end = None if milliseconds < 0 else time.monotonic() + milliseconds / 1000
        code = _library.wl_wait(WAIT_SLICE_MS)
        while code == 0 and call.raised is None:
            left = WAIT_SLICE_MS if end is None else math.ceil((end - time.monotonic()) * 1000)
            if left <= 0:
                break
            code = _library.wl_wait(min(left, WAIT_SLICE_MS))
            # A handler ended the library or its last instance: a timed wait
            # in one piece would have ended with 0.
            if end is not None and code in (REASON_NOT_INITIALIZED, REASON_NO_INSTANCE):
                code = 0
                break
        return call.result(code)


def wl_random():
    return _library.wl_random()


def wl_cancel():
    """Safe from any thread and from a signal handler."""
    return _library.wl_cancel()


def wl_int(attribute):
    return _library.wl_int(attribute)


def wl_string(attribute):
    """The text (copied out of the library), or None for an attribute that is not a string."""
    text = _library.wl_string(attribute)
    return None if text is None else text.decode("utf-8", "replace")


def wl_int_set(attribute, value):
    return _run("wl_int_set", _library.wl_int_set, attribute, value)


def wl_bool_set(attribute, value):
    return _run("wl_bool_set", _library.wl_bool_set, attribute, 1 if value else 0)


def wl_float_set(attribute, value):
    return _run("wl_float_set", _library.wl_float_set, attribute, value)


def wl_string_set(attribute, text):
    return _run("wl_string_set", _library.wl_string_set, attribute, _encode(text))


def wl_login():
    return _run("wl_login", _library.wl_login, ends_by_cancel=True)


def wl_enter(world):
    return _run("wl_enter", _library.wl_enter, _encode(world), ends_by_cancel=True)


def wl_exit():
    return _run("wl_exit", _library.wl_exit)


def wl_state_change():
    return _run("wl_state_change", _library.wl_state_change)


def wl_whisper(session, text):
    return _run("wl_whisper", _library.wl_whisper, session, _encode(text))


def wl_event_set(slot, handler):
    """Installs a callable without arguments for the slot; None uninstalls.
    A handler may replace its own slot: the one replaced is kept until the
    outermost library call returns."""
    # As C sees it: a wrong type fails here, before anything changes.
    slot = _int(slot).value
    trampoline = _HANDLER() if handler is None else _trampoline(handler)
    replaced = _installed.get(slot)
    # Both kept before C has the new one.
    _retired.append(replaced)
    _installed[slot] = trampoline
    with _Call("wl_event_set") as call:
        code = _library.wl_event_set(slot, trampoline)
        if code != 0:
            _installed.pop(slot)
            if replaced is not None:
                _installed[slot] = replaced
        return call.result(code)


def wl_counter(counter):
    """A WL_COUNTER_ total over every instance since wl_init; 0 before
    wl_init or for an unknown counter."""
    return _library.wl_counter(counter)
