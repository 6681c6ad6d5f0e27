"""Reads a file of calls. Either the file defines a function calls(callMethod)
that makes the calls itself, or every statement in it is one call: what goes
between the parentheses of callMethod(...), optionally bound to a name for
later lines (chart = "createChart", 640, 400). Import statements are run as
they are."""

import ast

FUNCTION_NAME = "calls"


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


def read_calls(path):
    """('function', code object) when the file defines calls(callMethod),
    else ('lines', [statement or Call, ...]) in file order."""
    with open(path, encoding="utf-8") as source_file:
        source = source_file.read()
    try:
        tree = ast.parse(source, filename=path)
    except SyntaxError as error:
        raise CallsFileError("{}:{}: {}".format(path, error.lineno, error.msg))
    if any(isinstance(node, ast.FunctionDef) and node.name == FUNCTION_NAME for node in tree.body):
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
