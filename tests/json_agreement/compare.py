#!/usr/bin/env python3
"""Puts generated JSON texts to the configuration reader and to Python's json
module, and fails when they disagree on whether a text is valid.

Each text is a fragment, valid or broken, as the value of a member that the
configuration does not know, inside an otherwise valid configuration: there
the reader must accept exactly the valid JSON, whatever it holds. The
fragments glue tokens together with and without white space between them:
numbers of every shape, those too large for a double among them, literals,
strings with surrogates that lack their partner, structural characters.

Python's json takes what RFC 8259 takes, with three exceptions that the
texts keep clear of or undo: NaN, Infinity and -Infinity (refused here
through parse_constant), integers of more than 4300 digits (none are made),
and nesting beyond its recursion limit (fragments stay far below the
reader's 64 levels). It takes lone surrogates and numbers beyond a double,
as the reader must in such a member.

Usage: compare.py VERDICTS_DRIVER [--seed N] [--count N]
"""

import argparse
import json
import json.scanner
import math
import random
import subprocess
import sys

NUMBERS = [
    "0", "-0", "7", "-12", "10", "1.5", "-0.25", "3e5", "2E-3", "-4e+2", "0.5e10", "1E0",
    "1e-400", "-2.5E-999", "1.7976931348623157e308", "-1e308", "100e306",
    "123456789012345678901234567890",
]
TOO_LARGE = [
    "1e400", "-1e400", "1E+999", "-2.5e309", "9e308", "1.7976931348623159e308",
    "-1.797693134862315808e308", "0.01e311", "100e307", "7e7777777777",
    "1" + "0" * 309, "-" + "9" * 320,
]
NOT_NUMBERS = [
    "01", "-", "1.", ".5", "1e", "1e+", "+1", "--1", "1.e5", "-01", "0x10", "1_0", "-.5",
]
LITERALS = ["true", "false", "null"]
NOT_LITERALS = ["tru", "nul", "True", "NaN", "Infinity", "-Infinity"]
STRINGS = [
    '""', '"a"', '"\\ud800"', '"\\udc00"', '"\\ud83d\\ude00"', '"\\ud800\\u0041"',
    '"x\\udbff"', '"\\udc00\\ud800"', '"\\ud800\\ud800"', '"\\uDFFF"', '"\u00e9\u20ac\U0001F600"',
    '"\\"\\\\\\/\\b\\f\\n\\r\\t"', '"\\u00e9"', '"\\ud800\\n"',
]
NOT_STRINGS = ['"\\u12"', '"\\q"', '"\\ud800\\x"', '"a\tb"', '"\\ud800', '"\\udc00\u0001"']
STRUCTURAL = ["{", "}", "[", "]", ":", ","]
# Mostly nothing, so that tokens meet.
SPACES = ["", "", "", "", " ", "\t", "\n", "\r\n", "  "]
WRAPPERS = [
    '{"Other":%s}', '{"Port":7,"Other":%s}', '{"Other":%s,"Port":7}', '{"Other":[%s]}',
    ' {\n "Other" : %s \n} ',
]
ANY_TOKEN = (NUMBERS + TOO_LARGE + NOT_NUMBERS + LITERALS + NOT_LITERALS + STRINGS + NOT_STRINGS
             + STRUCTURAL)
VALUE_TOKENS = NUMBERS + TOO_LARGE + LITERALS + STRINGS
STRAY_CHARACTERS = "-+.eE019{}[]:,\"\\u /x"


def value_tokens(rng, depth):
    """The tokens of one valid JSON value, at most depth levels deep."""
    kind = rng.randrange(6 if depth > 0 else 4)
    if kind == 0:
        return [rng.choice(NUMBERS)]
    if kind == 1:
        return [rng.choice(TOO_LARGE)]
    if kind == 2:
        return [rng.choice(LITERALS)]
    if kind == 3:
        return [rng.choice(STRINGS)]
    tokens = ["[" if kind == 4 else "{"]
    for i in range(rng.randrange(4)):
        if i > 0:
            tokens.append(",")
        if kind == 5:
            tokens += [rng.choice(STRINGS), ":"]
        tokens += value_tokens(rng, depth - 1)
    tokens.append("]" if kind == 4 else "}")
    return tokens


def mutate(rng, tokens):
    """One change at the token level: most leave the text invalid."""
    at = rng.randrange(len(tokens) + 1)
    change = rng.randrange(5)
    if change == 0:
        tokens.insert(at, rng.choice(ANY_TOKEN))
    elif change == 1 and at < len(tokens):
        del tokens[at]
    elif change == 2 and at < len(tokens):
        tokens.insert(at, tokens[at])
    elif change == 3 and at < len(tokens):
        tokens[at] = rng.choice(ANY_TOKEN)
    elif at + 1 < len(tokens):
        tokens[at], tokens[at + 1] = tokens[at + 1], tokens[at]


def fragment(rng):
    shape = rng.randrange(8)
    if shape < 2:
        tokens = [rng.choice(ANY_TOKEN) for _ in range(rng.randrange(1, 7))]
    elif shape == 2:
        # Values side by side, where one may read as the end of the other.
        tokens = [rng.choice(VALUE_TOKENS) for _ in range(rng.randrange(2, 4))]
    else:
        tokens = value_tokens(rng, 3)
        for _ in range(rng.choice([0, 0, 1, 1, 2, 3])):
            mutate(rng, tokens)
    text = "".join(rng.choice(SPACES) + token for token in tokens) + rng.choice(SPACES)
    if rng.randrange(8) == 0:
        at = rng.randrange(len(text) + 1)
        if rng.randrange(2) == 0 or at == len(text):
            text = text[:at] + rng.choice(STRAY_CHARACTERS) + text[at:]
        else:
            text = text[:at] + text[at + 1:]
    return text


def documents(seed, count):
    rng = random.Random(seed)
    for _ in range(count):
        yield rng.choice(WRAPPERS) % fragment(rng)


class Refused(ValueError):
    pass


def refuse_constant(name):
    raise Refused(name)


def holds_lone_surrogate(value):
    if isinstance(value, str):
        return any(0xD800 <= ord(c) <= 0xDFFF for c in value)
    if isinstance(value, list):
        return any(holds_lone_surrogate(item) for item in value)
    if isinstance(value, dict):
        return any(holds_lone_surrogate(k) or holds_lone_surrogate(v) for k, v in value.items())
    return False


def python_verdict(text, seen):
    """Whether Python takes the text; seen counts what the valid ones held."""
    too_large = []

    def number(token):
        if math.isinf(float(token)):
            too_large.append(token)
        return token

    try:
        value = json.loads(text, parse_constant=refuse_constant, parse_float=number,
                           parse_int=number)
    except ValueError:
        return False
    seen["too large"] += bool(too_large)
    seen["lone surrogate"] += holds_lone_surrogate(value)
    return True


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("driver")
    parser.add_argument("--seed", type=int, default=104)
    parser.add_argument("--count", type=int, default=10000)
    args = parser.parse_args()

    # The pure-Python scanner reads "\u" escapes through int(), which takes
    # more than four hex digits would: only the C one is a fair judge.
    if json.scanner.c_make_scanner is None:
        sys.exit("compare.py: this Python's json has no C scanner")

    texts = list(documents(args.seed, args.count))
    run = subprocess.run([args.driver],
                         input="".join(t.encode().hex() + "\n" for t in texts).encode(),
                         capture_output=True, check=False)
    verdicts = run.stdout.decode().splitlines()
    if run.returncode != 0 or len(verdicts) != len(texts):
        sys.exit("compare.py: the driver stopped (status %d) after %d of %d texts:\n%s"
                 % (run.returncode, len(verdicts), len(texts), run.stderr.decode()))

    seen = {"accepted": 0, "refused": 0, "too large": 0, "lone surrogate": 0}
    disagreements = 0
    for text, verdict in zip(texts, verdicts):
        python = python_verdict(text, seen)
        seen["accepted" if python else "refused"] += 1
        if python != (verdict == "accept"):
            disagreements += 1
            print("Python %s, reader: %s\n  %s" % ("accepts" if python else "refuses", verdict,
                                                    ascii(text)))
    print("%d texts (seed %d): Python accepts %d, of which %d hold a number too large for a "
          "double and %d a lone surrogate, and refuses %d; %d disagreements"
          % (len(texts), args.seed, seen["accepted"], seen["too large"], seen["lone surrogate"],
             seen["refused"], disagreements))
    # Should the texts ever stop reaching what the check is about, it would
    # pass without judging anything.
    least = len(texts) // 20
    thin = [name for name, count in seen.items() if count < least]
    if thin:
        sys.exit("compare.py: fewer than %d texts for: %s" % (least, ", ".join(thin)))
    return 1 if disagreements else 0


if __name__ == "__main__":
    sys.exit(main())
