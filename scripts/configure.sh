#!/usr/bin/env bash
# configure.sh DIR [cmake options...]: configures the build folder DIR
# (relative to the source folder) for this source folder.
#
# A build folder that came along with a copy of the tree still names the
# folders it was configured for, and CMake refuses it. Its configuration is
# then dropped (CMakeCache.txt and CMakeFiles/ only, so bin/ keeps the
# settings file and logs) and the folder is configured afresh.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1
shift
cache=$dir/CMakeCache.txt
if [[ -f $cache ]]; then
    cached() { sed -n "s/^$1:INTERNAL=//p" "$cache"; }
    source_dir=$(cached CMAKE_HOME_DIRECTORY)
    cache_dir=$(cached CMAKE_CACHEFILE_DIR)
    if [[ $source_dir != "$(pwd -P)" || $cache_dir != "$(cd "$dir" && pwd -P)" ]]; then
        echo "$dir/ was configured for $source_dir; configuring it afresh for $(pwd -P)"
        rm -rf "$cache" "$dir/CMakeFiles"
    fi
fi
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
