#!/usr/bin/env bash
# Builds the documentation site (the README, CONTRIBUTING.md and the pages
# under docs/) with Sphinx into build/docs/html, warnings as errors, so that
# a broken link or reference fails. Runs in a venv of its own,
# build/docs-venv, made from the python3 on the path (or PLOTVANE_PYTHON)
# and given docs/requirements.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
base=$(command -v "${PLOTVANE_PYTHON:-python3}")
venv=build/docs-venv
if [[ ! -x $venv/bin/python ]]; then
  "$base" -m venv "$venv"
fi
echo "using the venv $venv; installing docs/requirements.txt into it"
"$venv/bin/python" -m pip install -q --disable-pip-version-check -r docs/requirements.txt
rm -rf build/docs/html
"$venv/bin/python" -m sphinx -W --keep-going -n -q -c docs -b html . build/docs/html
# The site's first page is docs/index.html; index.html at the top leads there.
cat >build/docs/html/index.html <<'PAGE'
<!DOCTYPE html>
<meta charset="utf-8">
<meta http-equiv="refresh" content="0; url=docs/index.html">
<a href="docs/index.html">pyplotvane documentation</a>
PAGE
echo "documentation: $PWD/build/docs/html/index.html"
