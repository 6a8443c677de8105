#!/usr/bin/env bash
# The main job: set up, build, and run the mocap job in the headless host:
# CMU's 01_01.bvh retargeted live onto the sample rig "Hero"
# (examples/bvh_to_rig.js). The rig-to-rig job (examples/rig_to_rig.js) is
# the second example: ./build/kvohost --user-path DIR examples/rig_to_rig.js DIR
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
./scripts/build.sh
user_dir=$(mktemp -d)
trap 'rm -rf "$user_dir"' EXIT
./build/kvohost --user-path "$user_dir" examples/bvh_to_rig.js "$user_dir"
