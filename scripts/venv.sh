# Sourced by demo.sh and test.sh: makes build/venv from the python3 found
# on the path (or the interpreter that PLOTVANE_PYTHON names), puts its
# programs first on the path and installs into it the requirements file
# given as the first argument. Never installs into the interpreter itself,
# which a distribution may manage (PEP 668).
plotvane_venv() {
  local requirements=$1 base venv=build/venv
  base=$(command -v "${PLOTVANE_PYTHON:-python3}") || {
    echo "error: no ${PLOTVANE_PYTHON:-python3} on the path; install Python 3 or name one in PLOTVANE_PYTHON" >&2
    return 1
  }
  base=$(readlink -f "$base")
  if ! "$base" -c 'import ensurepip, venv' 2>/dev/null; then
    local package
    package=$("$base" -c 'import sys; print("python3.%d-venv" % sys.version_info[1])')
    if [[ $(id -u) == 0 ]] && command -v apt-get >/dev/null; then
      apt-get -o DPkg::Lock::Timeout=900 -y install "$package" >/dev/null
    else
      echo "error: $base cannot make a venv; install $package (or python3-venv) and run again" >&2
      return 1
    fi
  fi
  if [[ ! -x $venv/bin/python || $(cat "$venv/.made-from" 2>/dev/null) != "$base" ]]; then
    rm -rf "$venv"
    "$base" -m venv "$venv"
    echo "$base" >"$venv/.made-from"
  fi
  echo "using the venv $venv made from $base; installing $requirements into it"
  export PATH="$PWD/$venv/bin:$PATH"
  unset PYTHONHOME
  python3 -m pip install -q --disable-pip-version-check -U pip
  python3 -m pip install -q --disable-pip-version-check -r "$requirements"
}
