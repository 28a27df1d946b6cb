# cmake -DSOURCE=<file> -DTARGET=<file> -P copy-if-missing.cmake
# Puts a file the program ships with beside it once. A copy already there,
# which the user may have edited, is left alone.
if(NOT EXISTS "${TARGET}")
  get_filename_component(folder "${TARGET}" DIRECTORY)
  file(MAKE_DIRECTORY "${folder}")
  file(COPY_FILE "${SOURCE}" "${TARGET}")
endif()
