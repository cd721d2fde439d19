#!/usr/bin/env python3
"""Write the section-3 reference pages from doxygen's XML of the public headers.

    man3.py XML-DIR HEADER-DIR OUT-DIR VERSION MAP-FILE...

One page for every exported function and variable, every record and every
set of constants (a doxygen group); a one-line page (".so") for each
constant and for each other name of a record, so that `man NAME` finds any
name of the headers. The header comments are the one source: the text of
a page is theirs, in their order. A library's "Blocking" and "Threads"
paragraphs (in its file comment) go on the page of each of its functions
that has none of its own.

A name of a MAP-FILE (a library's version script) without a page stops
the run, as does a documented function no library exports: a new function
cannot ship without its page.

Writes OUT-DIR/ui, OUT-DIR/picc and OUT-DIR/base (the shared records), one
folder per library, and prints nothing.
"""
import os
import re
import sys
import xml.etree.ElementTree as ET

# The header of each library, its link and pkg-config names.
LIBRARIES = {
    "UI.h": ("ui", "libzel_ui", "zel_ui"),
    "LCDLib.h": ("ui", "libzel_ui", "zel_ui"),
    "PICC.h": ("picc", "libzel_picc", "zel_picc"),
    "BaseTypes.h": ("base", None, None),
}
TITLE = "zel library functions"


def roff_text(text):
    """Escapes running text for roff: backslashes, and a line that would
    start with a control character."""
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return re.sub(r"(?m)^([.'])", r"\\&\1", text)


def wrap(declaration, width=72):
    """A function's declaration broken after commas, the arguments lined up
    under the first, as manual pages show long ones."""
    if len(declaration) <= width:
        return [declaration]
    head, _, rest = declaration.partition("(")
    indent = " " * (len(head) + 1)
    lines, line = [], head + "("
    for part in rest.split(", "):
        if line.strip() and len(line) + len(part) + 2 > width and not line.endswith("("):
            lines.append(line.rstrip() + ",")
            line = indent
        elif not line.endswith("("):
            line += ", "
        line += part
    return lines + [line]


class Page:
    """The text of one manual page, built in sections."""

    def __init__(self, name, brief, version):
        self.name = name
        self.lines = [
            '.TH "%s" 3 "" "zel %s" "%s"' % (name, version, TITLE),
            ".SH NAME",
            "%s \\- %s" % (roff_text(name), roff_text(brief.rstrip(". ")) or roff_text(name)),
        ]

    def section(self, title):
        self.lines.append(".SH " + title)

    def add(self, *lines):
        self.lines.extend(lines)

    def text(self):
        return "\n".join(self.lines) + "\n"


class Reference:
    def __init__(self, xml_dir, header_dir):
        self.header_dir = header_dir
        self.compounds = {}   # id -> compounddef
        self.members = {}     # id -> (memberdef, header, group id or None)
        self.pages = {}       # doxygen id -> page name, for SEE ALSO
        self.names = {}       # a name of the headers -> the page that has it
        self.name_pattern = None
        for name in sorted(os.listdir(xml_dir)):
            if not name.endswith(".xml") or name in ("index.xml", "Doxyfile.xml"):
                continue
            for compound in ET.parse(os.path.join(xml_dir, name)).getroot().iter("compounddef"):
                self.compounds[compound.get("id")] = compound
        for cid, compound in self.compounds.items():
            if compound.get("kind") in ("struct", "union"):
                continue  # a record's fields are on the record's page
            group = cid if compound.get("kind") == "group" else None
            for member in compound.iter("memberdef"):
                header = os.path.basename(member.find("location").get("file"))
                known = self.members.get(member.get("id"))
                if known is None or (group and not known[2]):
                    self.members[member.get("id")] = (member, header, group)
        self.notes = {}  # header -> {"Blocking": [para...], "Threads": [...]}
        for compound in self.compounds.values():
            if compound.get("kind") == "file":
                self.notes[compound.findtext("compoundname")] = self.par_sections(
                    compound.find("detaileddescription"))

    @staticmethod
    def par_sections(description):
        found = {}
        for sect in description.iter("simplesect"):
            if sect.get("kind") == "par":
                found[sect.findtext("title")] = sect.findall("para")
        return found

    # ---- rendering of a description --------------------------------------

    def mark(self, text, refs):
        """Running text with every name that has a page in bold, and that
        page noted for SEE ALSO."""
        def bold(match):
            refs.add(self.names[match.group(0)])
            return "\\fB" + match.group(0) + "\\fR"
        return self.name_pattern.sub(bold, roff_text(text)) if self.names else roff_text(text)

    def inline(self, node, refs):
        """The text of a node and its children, with code and names in bold."""
        out = [self.mark(node.text or "", refs)]
        for child in node:
            tag = child.tag
            if tag in ("parameterlist", "simplesect", "itemizedlist", "orderedlist"):
                pass  # rendered by block()
            elif tag == "computeroutput":
                out.append("\\fB" + roff_text("".join(child.itertext())) + "\\fR")
            elif tag == "emphasis":
                out.append("\\fI" + self.inline(child, refs) + "\\fR")
            elif tag == "ref":
                if child.get("refid") in self.pages:
                    refs.add(self.pages[child.get("refid")])
                out.append("\\fB" + self.inline(child, refs) + "\\fR")
            else:
                out.append(self.inline(child, refs))
            out.append(self.mark(child.tail or "", refs))
        return "".join(out)

    def block(self, para, refs, lines):
        """One <para>: its running text, then the lists inside it."""
        text = " ".join(self.inline(para, refs).split())
        if text:
            lines += [".PP", text]
        for child in para:
            if child.tag in ("itemizedlist", "orderedlist"):
                for number, item in enumerate(child.findall("listitem"), 1):
                    mark = "\\(bu" if child.tag == "itemizedlist" else "%d." % number
                    lines.append(".IP %s 3" % mark)
                    for sub in item.findall("para"):
                        lines.append(" ".join(self.inline(sub, refs).split()))
                lines.append(".PP")

    def description(self, node, refs):
        lines = []
        for para in node.findall("para"):
            self.block(para, refs, lines)
        return lines

    @staticmethod
    def find_all(node, tag, kind):
        return [x for x in node.iter(tag) if x.get("kind") == kind]

    # ---- pages ---------------------------------------------------------------

    def know_names(self):
        for mid, page in self.pages.items():
            member = self.members.get(mid)
            name = member[0].findtext("name") if member else page
            self.names[name] = page
        self.name_pattern = re.compile(r"\b(%s)\b" % "|".join(
            sorted(map(re.escape, self.names), key=len, reverse=True)))

    def brief(self, node):
        return " ".join("".join(node.find("briefdescription").itertext()).split())

    def library_lines(self, header):
        short, lib, pkg = LIBRARIES[header]
        if lib is None:
            return ["Shared by libzel_ui and libzel_picc: \\fB#include <BaseTypes.h>\\fR,"
                    " which UI.h and PICC.h include."]
        return ["%s (\\fB\\-l%s\\fR; pkg\\-config \\fB%s\\fR)" % (lib, pkg, pkg)]

    def see_also(self, page, refs, header):
        short, lib, pkg = LIBRARIES[header]
        names = sorted(r for r in refs if r != page.name)
        if pkg:
            names.insert(0, pkg)
        if names:
            page.section("SEE ALSO")
            page.add(",\n".join(".BR %s (3)" % roff_text(n) for n in names))

    def start(self, name, brief, header, version):
        """A page's NAME and LIBRARY, and its SYNOPSIS up to the #include."""
        page = Page(name, brief, version)
        page.section("LIBRARY")
        page.add(*self.library_lines(header))
        page.section("SYNOPSIS")
        page.add(".nf", ".B #include <%s>" % header, ".PP")
        return page

    def describe(self, page, node, refs):
        """DESCRIPTION: the brief sentence, then the rest of the comment."""
        page.section("DESCRIPTION")
        page.add(*self.description(node.find("briefdescription"), refs))
        page.add(*self.description(node.find("detaileddescription"), refs))

    def function_page(self, member, header, version):
        refs = set()
        name = member.findtext("name")
        page = self.start(name, self.brief(member), header, version)
        declaration = "".join(member.find("type").itertext()) + " "
        if member.get("kind") == "function":
            declaration += name + member.findtext("argsstring")
        else:
            declaration = "extern " + declaration + name + member.findtext("argsstring")
        declaration = re.sub(r"\s*(\*+)\s*", r" \1", declaration).replace("( *", "(*").strip() + ";"
        page.add(*map(roff_text, wrap(declaration)), ".fi")
        self.describe(page, member, refs)
        details = member.find("detaileddescription")
        params = self.find_all(details, "parameterlist", "param")
        if params:
            page.section("ARGUMENTS")
            for item in params[0].findall("parameteritem"):
                page.add(".TP", "\\fI" + roff_text(item.findtext(".//parametername")) + "\\fR")
                text = []
                for para in item.find("parameterdescription").findall("para"):
                    self.block(para, refs, text)
                page.add(*[line for line in text if line != ".PP"])
        returns = self.find_all(details, "simplesect", "return")
        if returns:
            page.section("RETURN VALUE")
            page.add(*self.description(returns[0], refs))
        own = self.par_sections(details)
        for title, section in (("Blocking", "BLOCKING"), ("Threads", "THREAD SAFETY")):
            paras = own.get(title) or self.notes.get(header, {}).get(title)
            if paras and member.get("kind") == "function":
                page.section(section)
                for para in paras:
                    self.block(para, refs, page.lines)
        self.see_also(page, refs, header)
        return page

    def field_lines(self, compound, refs):
        """The FIELDS entries of a record, nested records' fields included,
        in the order of the header."""
        fields = []
        members = [m for m in compound.iter("memberdef") if m.get("kind") == "variable"]
        # A nested record's own line is its closing one ("} info;"): it
        # goes first from where its body starts.
        members.sort(key=lambda m: int(m.find("location").get("bodystart") or
                                       m.find("location").get("line")))
        for member in members:
            brief = member.find("briefdescription/para")
            text = " ".join(self.inline(brief, refs).split()) if brief is not None else ""
            fields += [".TP", "\\fB" + roff_text(member.findtext("name")) + "\\fR", text]
        return fields

    def source(self, compound):
        """The record's declaration as the header writes it, less comments."""
        where = compound.find("location")
        first, last = int(where.get("bodystart")), int(where.get("bodyend"))
        with open(os.path.join(self.header_dir, os.path.basename(where.get("file")))) as f:
            lines = f.read().split("\n")[first - 1:last]
        text = re.sub(r"/\*.*?\*/", "", "\n".join(lines), flags=re.S)
        return [line.rstrip() for line in text.split("\n") if line.strip()]

    def record_page(self, compound, version):
        refs = set()
        name = compound.findtext("compoundname")
        header = os.path.basename(compound.find("location").get("file"))
        page = self.start(name, self.brief(compound), header, version)
        fields = self.field_lines(compound, refs)
        page.add(*[roff_text(line) for line in self.source(compound)], ".fi")
        self.describe(page, compound, refs)
        page.section("FIELDS")
        page.add(*fields)
        self.see_also(page, refs, header)
        return page

    def group_page(self, compound, version):
        refs = set()
        name = compound.findtext("compoundname")
        members = [m for m in compound.iter("memberdef") if m.get("kind") == "define"]
        header = os.path.basename(members[0].find("location").get("file"))
        page = self.start(name, compound.findtext("title") or name, header, version)
        width = max(len(m.findtext("name")) for m in members)
        for member in members:
            page.add(roff_text("#define %-*s %s" % (width, member.findtext("name"),
                                                    member.findtext("initializer") or "")))
        page.add(".fi")
        self.describe(page, compound, refs)
        page.section("VALUES")
        for member in members:
            brief = member.find("briefdescription/para")
            page.add(".TP", "\\fB%s\\fR (%s)" % (roff_text(member.findtext("name")),
                                                 roff_text(member.findtext("initializer") or "")),
                     " ".join(self.inline(brief, refs).split()) if brief is not None else "")
        self.see_also(page, refs, header)
        return page, [m.findtext("name") for m in members]

    def typedef_page(self, member, header, version):
        refs = set()
        name = member.findtext("name")
        page = self.start(name, self.brief(member), header, version)
        declaration = "typedef " + "".join(member.find("type").itertext()) + " " + name + \
                      (member.findtext("argsstring") or "") + ";"
        declaration = declaration.replace("(* ", "(*")
        page.add(roff_text(declaration), ".fi")
        self.describe(page, member, refs)
        self.see_also(page, refs, header)
        return page


def main(argv):
    if len(argv) < 6:
        sys.exit(__doc__)
    xml_dir, header_dir, out_dir, version, maps = argv[1], argv[2], argv[3], argv[4], argv[5:]
    ref = Reference(xml_dir, header_dir)
    exported = set()
    for path in maps:
        text = re.sub(r"/\*.*?\*/", "", open(path).read(), flags=re.S)
        body = re.search(r"global:(.*?)local:", text, re.S).group(1)
        exported |= set(re.findall(r"\w+", body))

    pages = []      # (folder, Page)
    links = []      # (folder, name, target)

    records = [c for c in ref.compounds.values()
               if c.get("kind") in ("struct", "union") and "::" not in c.findtext("compoundname")]
    groups = [c for c in ref.compounds.values() if c.get("kind") == "group"]
    for compound in records:
        ref.pages[compound.get("id")] = compound.findtext("compoundname")
    for compound in groups:
        ref.pages[compound.get("id")] = compound.findtext("compoundname")
        for member in compound.iter("memberdef"):
            ref.pages[member.get("id")] = compound.findtext("compoundname")
    record_names = {c.findtext("compoundname") for c in records}
    for mid, (member, header, group) in ref.members.items():
        kind, name = member.get("kind"), member.findtext("name")
        if kind in ("function", "variable") or (kind == "typedef" and not group):
            ref.pages[mid] = name
    for mid, (member, header, group) in ref.members.items():
        if member.get("kind") == "typedef" and member.findtext("name") in record_names:
            ref.pages[mid] = member.findtext("name")

    ref.know_names()
    documented = set()
    for mid, (member, header, group) in sorted(ref.members.items(),
                                               key=lambda x: x[1][0].findtext("name")):
        kind, name = member.get("kind"), member.findtext("name")
        folder = LIBRARIES[header][0]
        if kind in ("function", "variable"):
            documented.add(name)
            pages.append((folder, ref.function_page(member, header, version)))
        elif kind == "typedef" and not group:
            alias = "".join(member.find("type").itertext()).strip()
            if name in record_names:
                continue  # the record's page
            if alias in record_names:
                links.append((folder, name, alias))
            else:
                pages.append((folder, ref.typedef_page(member, header, version)))
    for compound in records:
        header = os.path.basename(compound.find("location").get("file"))
        pages.append((LIBRARIES[header][0], ref.record_page(compound, version)))
    for compound in groups:
        page, names = ref.group_page(compound, version)
        folder = LIBRARIES[os.path.basename(
            next(compound.iter("memberdef")).find("location").get("file"))][0]
        pages.append((folder, page))
        links += [(folder, n, page.name) for n in names]

    missing = sorted(exported - documented)
    extra = sorted(n for n in documented - exported)
    if missing or extra:
        for n in missing:
            print("man3.py: %s is exported but has no page" % n, file=sys.stderr)
        for n in extra:
            print("man3.py: %s has a page but is not exported" % n, file=sys.stderr)
        sys.exit(1)

    for folder in ("ui", "picc", "base"):
        os.makedirs(os.path.join(out_dir, folder), exist_ok=True)
        for old in os.listdir(os.path.join(out_dir, folder)):
            os.unlink(os.path.join(out_dir, folder, old))
    for folder, page in pages:
        with open(os.path.join(out_dir, folder, page.name + ".3"), "w") as f:
            f.write(page.text())
    for folder, name, target in links:
        with open(os.path.join(out_dir, folder, name + ".3"), "w") as f:
            f.write(".so man3/%s.3\n" % target)


if __name__ == "__main__":
    main(sys.argv)
