"""Sphinx configuration of the documentation site. The source folder is the
repository's root, so that the README, CONTRIBUTING.md and the pages under
docs/ link to each other as they do when read in the repository; only those
files are documents (include_patterns)."""

project = "pyplotvane"
author = "the pyplotvane developers"
copyright = "pyplotvane developers"
release = "5.0.0"

extensions = ["myst_parser"]
source_suffix = {".md": "markdown"}
root_doc = "docs/index"
include_patterns = ["README.md", "CONTRIBUTING.md", "docs/*.md", "docs/*.png"]
exclude_patterns = ["build", "docs/requirements.txt"]

# Links to "#a-heading" and "page.md#a-heading", as GitHub makes them.
myst_heading_anchors = 4
# A reference that does not resolve is an error, as is every other warning
# under sphinx-build -W.
nitpicky = True
suppress_warnings = []

html_theme = "furo"
html_title = "pyplotvane 5.0"
