"""Reads a file of calls. Either the file defines a function calls(callMethod)
that makes the calls itself, or every statement in it is one call: what goes
between the parentheses of callMethod(...), optionally bound to a name for
later lines (chart = "createChart", 640, 400). Import statements are run as
they are.

In the function form, each statement of calls() is run so that an exception
that one of its calls raised and the function did not catch ends only that
statement: the next one runs, and the check shows the call's outcome."""

import ast
import traceback

FUNCTION_NAME = "calls"
# Called with an exception that left a statement of calls(); raises it
# again unless it is one that a call raised.
UNCAUGHT_HOOK = "__uncaught_in_calls__"


class CallsFileError(Exception):
    """The file cannot be read as calls; the text says where and why."""


class Call:
    """One line's call: its label, how to make its arguments and the name
    that takes its result (or None)."""

    def __init__(self, label, arguments_code, target):
        self.label, self.arguments_code, self.target = label, arguments_code, target

    def arguments(self, namespace):
        return eval(self.arguments_code, namespace)


def _arguments_expression(value):
    """An expression making the argument tuple: the items of a tuple, else
    the one value."""
    items = value.elts if isinstance(value, ast.Tuple) else [value]
    call = ast.Call(func=ast.Name(id="__arguments__", ctx=ast.Load()), args=items, keywords=[])
    return ast.fix_missing_locations(ast.copy_location(ast.Expression(body=call), value))


def _module_of(statement):
    module = ast.Module(body=[statement])
    module.type_ignores = []  # a field from Python 3.8 on
    return module


def _label(lines, statement):
    """The statement's first line as written, marked when it goes on."""
    text = lines[statement.lineno - 1].strip()
    ends = getattr(statement, "end_lineno", statement.lineno)
    return text + " ..." if ends > statement.lineno else text


def _each_statement_guarded(function):
    """Wraps every statement of the function's body in
    try: ... except BaseException as error: UNCAUGHT_HOOK(error)."""
    guarded = []
    for statement in function.body:
        handler = ast.ExceptHandler(
            type=ast.Name(id="BaseException", ctx=ast.Load()), name="__error__",
            body=[ast.Expr(value=ast.Call(func=ast.Name(id=UNCAUGHT_HOOK, ctx=ast.Load()),
                                          args=[ast.Name(id="__error__", ctx=ast.Load())], keywords=[]))])
        attempt = ast.Try(body=[statement], handlers=[handler], orelse=[], finalbody=[])
        guarded.append(ast.fix_missing_locations(ast.copy_location(attempt, statement)))
    function.body = guarded


def _source_text(path):
    """The file's text; CallsFileError naming the line of the first byte
    that is not UTF-8."""
    with open(path, "rb") as source_file:
        data = source_file.read()
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError as error:
        line = data[:error.start].count(b"\n") + 1
        raise CallsFileError("{}:{}: not UTF-8 text: byte 0x{:02x} at column {}".format(
            path, line, data[error.start], error.start - (data.rfind(b"\n", 0, error.start) + 1) + 1))


def fault_of_the_file(path, error):
    """"path:line: Type: text" for an exception the calls file raised, with
    the last line of that file its traceback passes."""
    lines = [frame.lineno for frame in traceback.extract_tb(error.__traceback__) if frame.filename == path]
    where = "{}:{}".format(path, lines[-1]) if lines else path
    text = "".join(traceback.format_exception_only(type(error), error)).strip()
    return "{}: {}".format(where, text)


def read_calls(path):
    """('function', code object) when the file defines calls(callMethod),
    else ('lines', [statement or Call, ...]) in file order."""
    source = _source_text(path)
    try:
        tree = ast.parse(source, filename=path)
    except SyntaxError as error:
        raise CallsFileError("{}:{}: {}".format(path, error.lineno, error.msg))
    functions = [node for node in tree.body if isinstance(node, ast.FunctionDef) and node.name == FUNCTION_NAME]
    if functions:
        _each_statement_guarded(functions[-1])
        return "function", compile(tree, path, "exec")
    lines = source.splitlines()
    steps = []
    for statement in tree.body:
        if isinstance(statement, (ast.Import, ast.ImportFrom)):
            steps.append(compile(_module_of(statement), path, "exec"))
        elif isinstance(statement, ast.Expr):
            code = compile(_arguments_expression(statement.value), path, "eval")
            steps.append(Call(_label(lines, statement), code, None))
        elif (isinstance(statement, ast.Assign) and len(statement.targets) == 1
              and isinstance(statement.targets[0], ast.Name)):
            code = compile(_arguments_expression(statement.value), path, "eval")
            steps.append(Call(_label(lines, statement), code, statement.targets[0].id))
        else:
            raise CallsFileError("{}:{}: not a call: write the arguments of callMethod, or define "
                                 "{}(callMethod)".format(path, statement.lineno, FUNCTION_NAME))
    return "lines", steps


def new_namespace():
    """Where a calls file's lines are evaluated."""
    return {"__builtins__": __builtins__, "__arguments__": lambda *arguments: arguments,
            "__name__": "__calls__"}
