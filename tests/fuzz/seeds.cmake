# tavro_fuzz_seeds(<target name> <files or globs>...), one line per fuzz target.
