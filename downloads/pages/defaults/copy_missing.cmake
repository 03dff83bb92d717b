# Copies each default settings file into the output folder unless one is there already, so that
# a fresh build starts with the defaults and a rebuild keeps what the operator changed.
# cmake -DFROM=<folder> -DTO=<folder> -P copy_missing.cmake
file(GLOB defaults "${FROM}/*.ini")
foreach(file ${defaults})
  get_filename_component(name ${file} NAME)
  if(NOT EXISTS "${TO}/${name}")
    file(COPY ${file} DESTINATION ${TO})
  endif()
endforeach()
