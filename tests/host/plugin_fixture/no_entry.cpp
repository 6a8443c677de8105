// A shared library that is not a plug-in: it exports no KVOLoadPlugin.
extern "C" __attribute__((visibility("default"))) int FixtureNotAPlugin() { return 1; }
