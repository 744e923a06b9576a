#!/bin/sh
# Runs a test program under umockdev's preload. An ASan build refuses a library preloaded
# ahead of its runtime unless told that this is fine.
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
export ASAN_OPTIONS
exec umockdev-wrapper "$@"
