#!/bin/sh
# Makes a scratch copy of the tree with one new tool in it, made as a
# developer makes one (HACKING.md: where a change goes): the folder of the
# tool FROM copied to TO, its files and every FROM in its text files
# renamed, and TO added at the end of KIT_TOOLS.  Nothing else of the tree changes.
#   sh toolchain/newtool.sh SOURCE TREE FROM TO
# SOURCE is the tree to copy (less its build folders and web/node_modules);
# TREE must not exist yet.  The copy is outside git, as a tree unpacked from
# an archive is.
set -eu
if [ $# -ne 4 ]; then
  echo "usage: sh toolchain/newtool.sh SOURCE TREE FROM TO" >&2
  exit 2
fi
src=$(cd "$1" && pwd)
tree=$2 from=$3 to=$4
upper() { printf '%s' "$1" | tr '[:lower:]' '[:upper:]'; }
if [ ! -d "$src/$from" ] || [ -e "$src/$to" ] || [ -e "$tree" ]; then
  echo "newtool.sh: $src/$from must be a folder, $src/$to and $tree must not exist" >&2
  exit 1
fi
mkdir "$tree"
tree=$(cd "$tree" && pwd)
for entry in "$src"/*; do
  case ${entry##*/} in build*) continue ;; esac
  [ -e "$entry/CMakeCache.txt" ] && continue
  if [ "${entry##*/}" = web ]; then
    mkdir "$tree/web"
    for part in "$entry"/*; do
      [ "${part##*/}" = node_modules ] || cp -R "$part" "$tree/web/"
    done
    continue
  fi
  cp -R "$entry" "$tree/"
done
cp -R "$tree/$from" "$tree/$to"
cd "$tree/$to"
find . -depth -name "*$from*" | while IFS= read -r f; do
  base=${f##*/}
  mv "$f" "${f%/*}/$(printf '%s' "$base" | sed "s/$from/$to/g")"
done
# The names in the text files only: a binary sample may hold the old name
# too (picstrip's picture says who made it), and stays byte for byte.
find . -type f -exec grep -I -l -e "$from" -e "$(upper "$from")" {} + |
  while IFS= read -r f; do
    sed -i "s/$from/$to/g; s/$(upper "$from")/$(upper "$to")/g" "$f"
  done
cd "$tree"
sed -i "s/^set(KIT_TOOLS \(.*\))\$/set(KIT_TOOLS \1 $to)/" CMakeLists.txt
if ! grep -q "^set(KIT_TOOLS .* $to)\$" CMakeLists.txt; then
  echo "newtool.sh: no one-line set(KIT_TOOLS ...) in $tree/CMakeLists.txt" >&2
  exit 1
fi
