"""The failed terminal tests of a junit report, as Markdown: for a CI page
that reads no attachment lines, such as a GitHub Actions job's summary.

    python3 -m zel.report reports/junit.xml >> "$GITHUB_STEP_SUMMARY"

Each test case that the pytest plugin gave a terminal's files gets a
heading, its last screen and the list of its files, by their paths from
the report (where an uploaded artifact of the report's directory holds
them). A report without such a test case gives nothing.
"""
import sys
import xml.etree.ElementTree as ElementTree

# The junit properties the pytest plugin gives a failed test's test case.
FILE_PROPERTY = "zel-"  # then the file's name; its value is the file's path from the report
LAST_SCREEN = "zel-last-screen"  # the texts of the last screen, not a file


def _code(text):
    # A backtick inside would end the code span early; the screen rarely has one.
    return "`%s`" % text.replace("`", "'")


def summary(junit_path):
    """The Markdown of the report's failed terminal tests."""
    lines = []
    for case in ElementTree.parse(junit_path).iter("testcase"):
        properties = [(p.get("name", ""), p.get("value", "")) for p in case.iter("property")]
        screen = dict(properties).get(LAST_SCREEN)
        if screen is None:
            continue
        lines += ["### %s" % ".".join(filter(None, (case.get("classname"), case.get("name")))), "",
                  "Last screen: " + _code(screen), ""]
        lines += ["- %s" % _code(value) for name, value in properties
                  if name.startswith(FILE_PROPERTY) and name != LAST_SCREEN]
        lines.append("")
    return "\n".join(lines)


def main(argv):
    if len(argv) != 1:
        sys.exit("usage: python3 -m zel.report JUNIT.xml")
    sys.stdout.write(summary(argv[0]))


if __name__ == "__main__":
    main(sys.argv[1:])
