#!/usr/bin/env bash
# The main job: set up, build, and run the rig-to-rig retarget of the sample
# scene (examples/rig_to_rig.js) in the headless host.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
./scripts/build.sh
user_dir=$(mktemp -d)
trap 'rm -rf "$user_dir"' EXIT
./build/kvohost --user-path "$user_dir" examples/rig_to_rig.js "$user_dir"
