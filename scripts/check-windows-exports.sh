#!/usr/bin/env bash
# Checks from the DLL itself that the plug-in exports GetType and InitDLL under their plain names.
set -euo pipefail
dll=${1:?usage: check-windows-exports.sh PLUGIN.dll}
objdump=x86_64-w64-mingw32-objdump
command -v "$objdump" >/dev/null || objdump=i686-w64-mingw32-objdump
names=$("$objdump" -p "$dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | awk '/\[ *[0-9]+\]/ {print $NF}' | sort | tr '\n' ' ')
if [ "$names" != "GetType InitDLL " ]; then
  echo "$dll exports: ${names:-nothing}; expected exactly GetType and InitDLL" >&2
  exit 1
fi
echo "$(basename "$dll") exports GetType and InitDLL"
