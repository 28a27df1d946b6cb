# cmake -DSOURCE=<file> -DTARGET=<file> -P copy-if-missing.cmake
# Places a file only where none is yet: the user's own settings are never
# overwritten by a build.
if(NOT EXISTS "${TARGET}")
  get_filename_component(dir "${TARGET}" DIRECTORY)
  file(MAKE_DIRECTORY "${dir}")
  file(COPY_FILE "${SOURCE}" "${TARGET}")
endif()
