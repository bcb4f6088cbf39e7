#!/usr/bin/env python3
"""Writes the fuzz seeds that the test fixtures do not already give (./dev
fuzz seeds every target from fuzz/seeds and tests/fixtures):

- read_msg: compound files whose many property streams share one chain of
  sectors, a small one and one past the size at which reading without a
  budget would take gigabytes (what the target's -max_len must let through);
- convert_html: custom properties that refer to one another, in chains that
  multiply their size, in a cycle, deeper than the resolver follows, and in
  fallbacks nested inside fallbacks.

Standard library only; the output is the same at every run.
Run: python3 fuzz/seeds/make_seeds.py"""
import importlib.util
import os

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.normpath(os.path.join(HERE, "..", ".."))


def names_fixtures():
    path = os.path.join(TOP, "tests", "fixtures", "names", "make_fixtures.py")
    spec = importlib.util.spec_from_file_location("names_fixtures", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def var_chain():
    # --a to --h, each ten times the one before: --h would be 10^8 characters.
    css = "--a:xxxxxxxxxx;"
    for c in "bcdefgh":
        css += "--%s:%s;" % (c, "var(--%s)" % chr(ord(c) - 1) * 10)
    body = "".join("<p style='color:var(--h);display:var(--g)'>line %d</p>" % i for i in range(4))
    return "<html><head><style>*{%s}</style></head><body>%s</body></html>\n" % (css, body)


def var_cycle():
    return ("<div style='--a:var(--b);--b:var(--c);--c:var(--a)'>"
            "<p style='display:var(--a, none)'>in a cycle</p>"
            "<p style='color:var(--b, #fff)'>white fallback</p><p>shown</p></div>\n")


def var_deep():
    # Twenty properties, each the one after it: deeper than the resolver goes.
    decls = "".join("--v%d:var(--v%d);" % (i, i + 1) for i in range(20)) + "--v20:none;"
    return ("<div style='%s'><p style='display:var(--v0)'>deep</p>"
            "<p style='display:var(--v15)'>shallower</p><p>shown</p></div>\n" % decls)


def var_fallbacks():
    nested = "none"
    for i in range(12):
        nested = "var(--missing%d, %s)" % (i, nested)
    return ("<style>.f{display:%s}.g{color:var(--x, var(--y, var(--z, #ffffff)))}</style>"
            "<p class='f'>hidden by the last fallback</p><p class='g'>white</p><p>shown</p>\n" % nested)


def main():
    names = names_fixtures()
    files = {
        os.path.join("read_msg", "many-streams.msg"): names.stream_bomb(64, 8),
        os.path.join("read_msg", "stream-bomb-1m.msg"): names.stream_bomb(4000, 1000),
        os.path.join("convert_html", "var-chain.html"): var_chain().encode(),
        os.path.join("convert_html", "var-cycle.html"): var_cycle().encode(),
        os.path.join("convert_html", "var-deep.html"): var_deep().encode(),
        os.path.join("convert_html", "var-fallbacks.html"): var_fallbacks().encode(),
    }
    for name, data in files.items():
        path = os.path.join(HERE, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
