#!/bin/sh
# The compiler launcher of every build: runs the compiler command ("$@" after
# the date file) with SOURCE_DATE_EPOCH set to the date that the target
# builddate keeps in the date file, or unset when the file is empty.
date=$(cat "$1") || exit
shift
if [ -n "$date" ]; then
  SOURCE_DATE_EPOCH=$date
  export SOURCE_DATE_EPOCH
else
  unset SOURCE_DATE_EPOCH
fi
exec "$@"
