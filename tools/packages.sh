# Sourced by the set-up scripts: installs the Debian packages a command
# needs, and only those that are missing, so that a second run is quiet and
# quick.
#
#   need_packages "what they are for" PACKAGE...
#
# As root the missing packages are installed with apt-get; anyone else is
# told the one command to run, and the script stops before it builds.

# The packages of the list that dpkg does not have installed.
missing_packages() {
  local package status
  for package in "$@"; do
    status=$(dpkg-query -W -f '${db:Status-Status}' "$package" 2>/dev/null) || status=
    [ "$status" = installed ] || printf '%s\n' "$package"
  done
}

need_packages() {
  local purpose=$1
  shift
  local missing
  mapfile -t missing < <(missing_packages "$@")
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing for $purpose: ${missing[*]}. Install them with:" >&2
    echo "  sudo apt-get install --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
  echo "Installing for $purpose: ${missing[*]}"
  local log
  log=$(mktemp)
  if ! { DEBIAN_FRONTEND=noninteractive apt-get update -qq &&
         DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
           "${missing[@]}"; } >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    echo "Installing ${missing[*]} failed." >&2
    exit 1
  fi
  rm -f "$log"
}
