"""ctypes declarations of the two client libraries, made from their public headers.

The C compiler preprocesses UI.h and PICC.h and pycparser reads what
comes out, so a function, record or field added to a header is declared
here without an edit. What the headers' layout checks assert holds in
ctypes as well: both follow the C ABI of the machine they run on. The
status, event and format macros are read from the compiler's macro list.

    python3 -m zel._gen INCLUDE-DIR OUTPUT.py

writes the module `zel._cdef` that a built package ships; it needs
nothing but the standard library's ctypes. From a source tree without
it, zel._native runs the same generation at import (gcc and pycparser
needed then).
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

_HEADERS = ("UI.h", "PICC.h")
# The constants an application compares with, by the prefixes of their macros.
_CONSTANT = re.compile(
    r"#define ((?:ERR_UI|ERR_PICC|UI_STATUS|PICC_STATUS|PICC_MAX|EVENT_UI|EVENT_PICC|UI_SIGCAP)_\w+) (\S+)")
_LAYOUT_CHECK = re.compile(r"typedef char zel_static_assert_\w+\s*\[[^;]*\];", re.S)
# The C library's types the headers use, as the empty stand-ins below leave them out.
_STD_TYPES = "".join("typedef int %s;\n" % t for t in
                     ("uint8_t", "uint16_t", "uint32_t", "int8_t", "int16_t", "int32_t", "size_t"))
_CTYPES = {
    "uint8_t": "c_uint8", "uint16_t": "c_uint16", "uint32_t": "c_uint32", "int8_t": "c_int8",
    "int16_t": "c_int16", "int32_t": "c_int32", "size_t": "c_size_t",
    "char": "c_char", "signed char": "c_byte", "unsigned char": "c_ubyte",
    "short": "c_short", "unsigned short": "c_ushort", "int": "c_int", "signed int": "c_int",
    "unsigned int": "c_uint", "unsigned": "c_uint", "long": "c_long", "unsigned long": "c_ulong",
    "long long": "c_longlong", "unsigned long long": "c_ulonglong",
}


def _compiler():
    for name in (os.environ.get("CC", ""), "cc", "gcc", "clang"):
        if name and shutil.which(name):
            return name
    raise RuntimeError("zel: no C compiler (cc) to read the library headers with; "
                       "install gcc, or install the python3-zel package or the zel wheel")


def _preprocess(include_dir, extra):
    with tempfile.TemporaryDirectory(prefix="zel-cdef-") as tmp:
        # Empty stand-ins keep the C library's own typedefs out of the output.
        for std in ("stdint.h", "stddef.h"):
            open(os.path.join(tmp, std), "w").close()
        source = os.path.join(tmp, "both.c")
        with open(source, "w") as f:
            f.writelines('#include "%s"\n' % h for h in _HEADERS)
        cmd = [_compiler(), "-E", "-P", "-std=c99", "-nostdinc", "-I", tmp, "-I", include_dir,
               "-D__attribute__(x)="] + extra + [source]
        return subprocess.run(cmd, check=True, capture_output=True, text=True).stdout


class _Writer:
    """Turns the headers' declarations into Python source, in their order."""

    def __init__(self, c_ast):
        self.ast = c_ast
        self.lines = []        # records and type names, in the order C declares them
        self.layouts = []      # the records' _fields_, once every record class exists
        self.functions = []
        self.classes = set()   # the records declared so far
        self.laid_out = set()  # ... and those whose fields are known

    def type(self, node, param=False):
        """The ctypes expression of a declarator's type."""
        a = self.ast
        if isinstance(node, a.TypeDecl):
            return self.base(node.type, node.declname)
        if isinstance(node, a.ArrayDecl):
            if param:  # an array parameter is a pointer
                return "POINTER(%s)" % self.type(node.type)
            return "(%s * %d)" % (self.type(node.type), int(node.dim.value, 0))
        if isinstance(node, a.FuncDecl):
            return "CFUNCTYPE(%s)" % ", ".join([self.type(node.type)] + self.params(node))
        if isinstance(node, a.PtrDecl):
            target = node.type
            if isinstance(target, a.FuncDecl):
                return self.type(target)
            if isinstance(target, a.TypeDecl) and isinstance(target.type, a.IdentifierType):
                names = " ".join(target.type.names)
                if names == "char":
                    return "c_char_p"
                if names == "void":
                    return "c_void_p"
            return "POINTER(%s)" % self.type(target)
        raise ValueError("zel: a declarator the bindings cannot declare: %r" % node)

    def base(self, node, name):
        a = self.ast
        if isinstance(node, a.IdentifierType):
            names = " ".join(node.names)
            return "None" if names == "void" else _CTYPES.get(names, names)
        if isinstance(node, (a.Struct, a.Union)):
            return self.record(node, name)
        if isinstance(node, a.Enum):
            return "c_int"
        raise ValueError("zel: a type the bindings cannot declare: %r" % node)

    def params(self, func):
        a = self.ast
        params = func.args.params if func.args else []
        if len(params) == 1 and isinstance(params[0].type, a.TypeDecl) and \
                getattr(params[0].type.type, "names", None) == ["void"]:
            return []
        return [self.type(p.type, param=True) for p in params]

    def record(self, node, hint):
        """The class of a struct or union, declared on first sight; an anonymous
        one is named after the typedef or the field that holds it."""
        name = node.name or hint
        if name in self.classes and (node.decls is None or name in self.laid_out):
            return name
        if name not in self.classes:
            kind = "Union" if isinstance(node, self.ast.Union) else "Structure"
            self.lines.append("class %s(%s): pass" % (name, kind))
            self.classes.add(name)
        if node.decls is None:  # a reference before its body, or an opaque handle
            return name
        self.laid_out.add(name)
        fields = []
        for decl in node.decls:
            inner = decl.type.type if isinstance(decl.type, self.ast.TypeDecl) else None
            if isinstance(inner, (self.ast.Struct, self.ast.Union)) and inner.name is None:
                ctype = self.record(inner, "%s_%s" % (name, decl.name))
            else:
                ctype = self.type(decl.type)
            width = ", %d" % int(decl.bitsize.value, 0) if decl.bitsize is not None else ""
            fields.append("(%r, %s%s)" % (decl.name, ctype, width))
        self.layouts.append("%s._fields_ = [%s]" % (name, ", ".join(fields)))
        return name

    def source(self, tree):
        """The module's source: every typedef, record and function of tree."""
        a = self.ast
        for ext in tree.ext:
            if isinstance(ext, a.Typedef):
                if ext.name in _CTYPES:
                    continue
                ctype = self.type(ext.type)
                if ctype != ext.name:
                    self.lines.append("%s = %s" % (ext.name, ctype))
            elif isinstance(ext, a.Decl) and isinstance(ext.type, a.FuncDecl):
                f = ext.type
                self.functions.append("    %r: (%s, [%s])," % (
                    ext.name, self.type(f.type), ", ".join(self.params(f))))
            elif isinstance(ext, a.Decl) and isinstance(ext.type, (a.Struct, a.Union)):
                self.record(ext.type, ext.type.name)
        return "\n".join(self.lines + self.layouts +
                         ["FUNCTIONS = {  # name: (result, [parameters])"] + self.functions + ["}"])


def generate(include_dir):
    """The source of the module zel._cdef for the headers in include_dir."""
    from pycparser import c_ast, c_parser
    text = _LAYOUT_CHECK.sub("", _preprocess(include_dir, []))
    # libffi passes no union by value; listFlags is one 32-bit word, which
    # every ABI the libraries run on passes exactly as an unsigned int.
    text = re.sub(r"\blistFlags displayFlags\)", "unsigned int displayFlags)", text)
    tree = c_parser.CParser().parse(_STD_TYPES + text, "zel-headers")
    constants = {}
    for name, value in _CONSTANT.findall(_preprocess(include_dir, ["-dM"])):
        constants[name] = int(value.rstrip("uUlL"), 0)
    return "\n".join([
        '"""Generated by zel._gen from the libraries\' headers; do not edit."""',
        "from ctypes import *  # noqa: F401,F403",
        _Writer(c_ast).source(tree),
        "CONSTANTS = %r" % constants, ""])


def write_module(include_dir, path):
    source = generate(include_dir)
    with open(path, "w") as f:
        f.write(source)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: python3 -m zel._gen INCLUDE-DIR OUTPUT.py")
    write_module(sys.argv[1], sys.argv[2])
