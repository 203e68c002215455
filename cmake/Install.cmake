# The project version, as the library and streamhost report it: a generated
# header (StreamHelperVersion.h, installed with the public headers) and the
# libraries' VERSION and SOVERSION.
configure_file(${CMAKE_CURRENT_LIST_DIR}/StreamHelperVersion.h.in
  ${PROJECT_BINARY_DIR}/Include/StreamHelperVersion.h @ONLY)

# An installed program finds the installed libraries next to it; in the
# build tree CMake's own build RPATH applies.
file(RELATIVE_PATH mirox_bin_to_lib "/p/${CMAKE_INSTALL_BINDIR}" "/p/${CMAKE_INSTALL_LIBDIR}")
set(CMAKE_INSTALL_RPATH "$ORIGIN" "$ORIGIN/${mirox_bin_to_lib}")

# mirox_install_library(<target> HEADERS <folder> DESTINATION <include subfolder>
#                       [EXPORT_NAME <name>])
# Gives a shared library of ours its versioned SONAME (lib<name>.so.MAJOR)
# and, with STREAMHELPER_INSTALL, its install rules: the library in the
# export set StreamHelperTargets and the headers of <folder> under
# include/<include subfolder>, which consumers then have on their include path.
function(mirox_install_library target)
  cmake_parse_arguments(ARG "" "HEADERS;DESTINATION;EXPORT_NAME" "" ${ARGN})
  set_target_properties(${target} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
  if(ARG_EXPORT_NAME)
    set_target_properties(${target} PROPERTIES EXPORT_NAME ${ARG_EXPORT_NAME})
  endif()
  target_compile_features(${target} INTERFACE cxx_std_17)
  target_include_directories(${target} INTERFACE
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/${ARG_DESTINATION}>)
  if(NOT STREAMHELPER_INSTALL)
    return()
  endif()
  install(TARGETS ${target} EXPORT StreamHelperTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(DIRECTORY ${ARG_HEADERS}/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${ARG_DESTINATION}
    FILES_MATCHING PATTERN "*.h")
endfunction()
