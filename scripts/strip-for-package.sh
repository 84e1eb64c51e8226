#!/usr/bin/env bash
# The strip the package build installs with (CMAKE_STRIP): as Debian's
# dh_strip, it also drops the compiler's notes, which no installed program
# needs.
exec strip --remove-section=.comment --remove-section=.note "$@"
