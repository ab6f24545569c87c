# Installs a bundle laid out in build/bundles: its target's binary into
# Contents/MacOS, Info.plist beside it, and Resources (images, strings,
# interface files: the same on every architecture) below share/, reached
# from the bundle through a relative link. INFO_PLIST installs another
# Info.plist in place of the built one.
function(vantle_install_bundle target bundle folder)
  cmake_parse_arguments(PARSE_ARGV 3 ARG "" "INFO_PLIST" "")
  set(contents "${VANTLE_BUNDLES_DIR}/${bundle}/Contents")
  install(TARGETS ${target}
    RUNTIME DESTINATION "${folder}/${bundle}/Contents/MacOS"
    LIBRARY DESTINATION "${folder}/${bundle}/Contents/MacOS")
  if(NOT ARG_INFO_PLIST)
    set(ARG_INFO_PLIST "${contents}/Info.plist")
  endif()
  install(FILES "${ARG_INFO_PLIST}" DESTINATION "${folder}/${bundle}/Contents")
  if(IS_DIRECTORY "${contents}/Resources")  # made at configure time, filled at build time
    set(shared "${CMAKE_INSTALL_DATADIR}/vantle/${bundle}")
    install(DIRECTORY "${contents}/Resources" DESTINATION "${shared}")
    file(RELATIVE_PATH link "/${folder}/${bundle}/Contents" "/${shared}/Resources")
    set(staged "${CMAKE_CURRENT_BINARY_DIR}/links/${bundle}")
    file(MAKE_DIRECTORY "${staged}")
    file(CREATE_LINK "${link}" "${staged}/Resources" SYMBOLIC)
    install(FILES "${staged}/Resources" DESTINATION "${folder}/${bundle}/Contents")
  endif()
endfunction()

# A scanner's data source and the command-line tools that go with it.
function(vantle_install_data_source target bundle)
  vantle_install_bundle(${target} "${bundle}" "${VANTLE_INSTALL_DATA_SOURCES}")
  if(ARGN)
    install(TARGETS ${ARGN} RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
  endif()
endfunction()
