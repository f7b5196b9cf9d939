#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Writes a program's manual page from its own --help and --version output
# (help2man), with the NAME line and the cross references of an include file,
# so that the page lists exactly the options the program takes.
#
#   make-man-page.sh PROGRAM INCLUDE_FILE OUTPUT
set -eu
program=$1 include=$2 output=$3
# "quaxel-host/1.1" and "quaxel-check 1.1" both give "1.1".
version=$("$program" --version | head -n 1 | sed 's|^[^ /]*[ /]||')
help2man --no-info --no-discard-stderr --include="$include" --version-string="$version" \
    --output="$output.new" "$program"
mv -f "$output.new" "$output"
