int lod_file_placeholder;
