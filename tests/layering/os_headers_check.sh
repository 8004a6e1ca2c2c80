#!/usr/bin/env bash
# Fails when a source outside src/platform/ includes a system-call header (<unistd.h>,
# <fcntl.h>, <sys/...> or <dlfcn.h>): every OS call goes through the platform layer.
# Usage: os_headers_check.sh SOURCE_DIR
set -euo pipefail
src="$1/src"
# Sources still waiting for their platform wrappers, each to leave this list with its change.
pending=(
  src/zip_export/entry_pipeline.cpp
  src/exif/exiftool_pool.cpp
  src/spreadsheet/xlsx_writer.cpp
)
status=0
while IFS= read -r hit; do
  file="${hit%%:*}"
  rel="src/${file#"$src/"}"
  skip=0
  for p in "${pending[@]}"; do [[ "$rel" == "$p" ]] && skip=1; done
  if [[ $skip == 0 ]]; then
    echo "OS header outside src/platform: $rel:${hit#*:}"
    status=1
  fi
done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<(unistd\.h|fcntl\.h|dlfcn\.h|sys/[^>]+)>' \
           --include='*.cpp' --include='*.h' --include='*.c' "$src" | grep -v "^$src/platform/" || true)
exit $status
