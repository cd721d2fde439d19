#!/bin/sh
# qemu-arm inside the ARMv7 VM: the tests start the programs of the armhf
# build through the emulator on a PC; here they run natively, so its own
# options go (the C library's root and its path on the PC mean nothing
# here) and the program is started as it is.
while [ $# -gt 0 ]; do
  case $1 in
    -L|-E|-cpu) shift 2 ;;
    -U) unset "$2"; shift 2 ;;
    *) break ;;
  esac
done
exec "$@"
