# tavro_fuzz_seeds(<target name> <files or globs>...), one line per fuzz target;
# tavro_fuzz_runs(<target name> N) caps a slow target's inputs.
tavro_fuzz_seeds(map_block ${PROJECT_SOURCE_DIR}/data/Addons/Vorantis/Data/Maps/*.map)
tavro_fuzz_seeds(tag_template ${PROJECT_SOURCE_DIR}/tests/fuzz/seeds/*.tagt)
tavro_fuzz_seeds(c3d_file ${TAVRO_TESTDATA_DIR}/c3d/*.c3d ${CMAKE_CURRENT_SOURCE_DIR}/seeds/c3d/*.c3d)
tavro_fuzz_seeds(bvh_reader ${CMAKE_CURRENT_SOURCE_DIR}/seeds/bvh/*.bvh)
tavro_fuzz_seeds(scene_file ${PROJECT_SOURCE_DIR}/tests/host/data/*.scene)
tavro_fuzz_seeds(structure_property ${PROJECT_SOURCE_DIR}/data/Addons/Vorantis/Data/Structures/*.structure ${PROJECT_SOURCE_DIR}/data/Addons/Vorantis/Data/Structures/*.base)
tavro_fuzz_seeds(settings ${CMAKE_CURRENT_SOURCE_DIR}/seeds/settings/*)
tavro_fuzz_seeds(c3d_pose_map ${CMAKE_CURRENT_SOURCE_DIR}/seeds/c3dpose/*.c3dpose)
tavro_fuzz_seeds(tavro_file ${CMAKE_CURRENT_SOURCE_DIR}/seeds/tavro/*.tavro)
# Each input builds and rebuilds a whole stored structure (about 70 a second).
tavro_fuzz_runs(structure_property 6000)
