#!/bin/sh
# pkgobj demo: wraps the sample object file HELLO.OBJ into HELLO.82P, then
# shows the refusal for a missing object file.
# Called as: sh pkgobj/demo.sh BINDIR TOOLDIR, from an empty directory.
set -e
bin=$1
tool=$2
cp "$tool/samples/HELLO.OBJ" HELLO.OBJ
echo "\$ pkgobj hello"
"$bin/pkgobj" hello
echo "\$ pkgobj missing"
"$bin/pkgobj" missing || echo "(exit status $?)"
ls -l HELLO.OBJ HELLO.82P
echo "-- HELLO.82P"
od -A d -t x1 HELLO.82P
