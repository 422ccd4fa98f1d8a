# The end-to-end tests' command lines: "--name VALUE" pairs, each read into the variable named like
# the option (dashes become underscores). Source it and call
#
#   read_options "$usage" "launcher publish server pki port" "wine_runner" "$@"
#
# with the names that must be given and those that may be; anything else, a missing value or a
# missing option prints the usage and ends the test with status 2.
read_options() {
  local usage=$1 required=$2 optional=$3 name
  shift 3
  while [ $# -gt 0 ]; do
    name=${1#--}
    name=${name//-/_}
    if [[ $1 != --* || " $required $optional " != *" $name "* || $# -lt 2 ]]; then
      echo "$usage" >&2
      exit 2
    fi
    printf -v "$name" '%s' "$2"
    shift 2
  done
  for name in $required; do
    if [ -z "${!name:-}" ]; then
      echo "$usage" >&2
      exit 2
    fi
  done
}
