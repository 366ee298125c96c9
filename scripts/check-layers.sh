#!/usr/bin/env bash
# The import's layers as a grep over the sources (the build refuses a crossing too): the reader turns
# COLLADA into records and never sees the host; the builder turns records into channels and never sees
# COLLADA. Only the records header crosses from one to the other. util/ is the lowest layer and stands on nothing of ours above it;
# bench/ and fuzz/ drive the product as it ships, never through test code. Prints each include that
# breaks this and exits non-zero.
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
check util 'platform/|reader/|builder/|plugin/|tools/|tests/|vexmoor\.h|FCollada\.h' "platform, reader, builder, plugin, tools or test headers (util is the lowest layer)"
# The build gives each target only its layer's include root (cmake/layers.cmake), so a crossing does
# not compile; a path that climbs out of its folder would be found beside the including file instead.
for folder in util platform reader builder plugin tools tests bench fuzz; do
    check "$folder" '[^">]*\.\./' 'paths that climb out of a folder ("../")'
done
check bench 'tests/' "test headers"
check fuzz 'tests/' "test headers"
if [ $status -eq 0 ]; then echo "layers: reader and builder apart, util below platform, bench and fuzz without tests"; fi
exit $status
