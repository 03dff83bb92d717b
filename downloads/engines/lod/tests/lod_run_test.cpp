int lod_run_placeholder;
