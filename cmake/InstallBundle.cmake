# Installs a bundle laid out in build/bundles: its target's binary into
# Contents/MacOS, and the rest of Contents (Info.plist, Resources) as built.
function(vantle_install_bundle target bundle folder)
  install(TARGETS ${target}
    RUNTIME DESTINATION "${folder}/${bundle}/Contents/MacOS"
    LIBRARY DESTINATION "${folder}/${bundle}/Contents/MacOS")
  install(DIRECTORY "${VANTLE_BUNDLES_DIR}/${bundle}/Contents/" DESTINATION "${folder}/${bundle}/Contents"
    PATTERN MacOS EXCLUDE
    PATTERN SharedSupport EXCLUDE)
endfunction()

# A scanner's data source and the command-line tools that go with it.
function(vantle_install_data_source target bundle)
  vantle_install_bundle(${target} "${bundle}" "${VANTLE_INSTALL_DATA_SOURCES}")
  if(ARGN)
    install(TARGETS ${ARGN} RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
  endif()
endfunction()
