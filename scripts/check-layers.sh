#!/usr/bin/env bash
# The import's layers, checked on every run of the tests: the reader turns COLLADA into records and
# never sees the host; the builder turns records into channels and never sees COLLADA. Only the records
# header crosses from one to the other. Prints each include that breaks this and exits non-zero.
set -uo pipefail
cd "$(dirname "$0")/.."

status=0
# check FOLDER PATTERN WHAT [ALLOWED]: every #include line in FOLDER matching PATTERN, other than one
# of ALLOWED, is a fault.
check() {
    local folder=$1 pattern=$2 what=$3 allowed=${4:-^$} hits
    hits=$(grep -rnE --include='*.h' --include='*.cpp' "^[[:space:]]*#[[:space:]]*include[[:space:]]*[\"<]($pattern)" "$folder" |
        grep -vE "[\"<]($allowed)[\">]")
    if [ -n "$hits" ]; then
        echo "$folder/ must not include $what:"
        echo "$hits"
        status=1
    fi
}
check reader 'platform/host/|builder/|plugin/|vexmoor\.h' "host or builder headers"
check builder 'platform/fcollada/|FCollada\.h|pugixml|reader/' "COLLADA or reader headers (only the records)" 'reader/scene_records\.h'
if [ $status -eq 0 ]; then echo "layers: reader and builder apart"; fi
exit $status
