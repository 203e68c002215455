# What an install holds besides the libraries (whose rules come with
# mirox_install_library): the CMake package StreamHelper, pkg-config files,
# the generated version header, the docs and the examples; and the Debian
# package that CPack builds from it (cpack -G DEB in the build tree).
include(CMakePackageConfigHelpers)

set(STREAMHELPER_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/StreamHelper)
set(STREAMHELPER_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/streamhelper)

install(FILES ${PROJECT_BINARY_DIR}/Include/StreamHelperVersion.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/StreamHelper)

# find_package(StreamHelper 1.0): StreamHelper::StreamHelper,
# StreamHelper::MediaSources and the platform targets StreamHelper::MiroxInfra,
# StreamHelper::MiroxMemory and StreamHelper::MiroxComponent.
install(EXPORT StreamHelperTargets NAMESPACE StreamHelper:: DESTINATION ${STREAMHELPER_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/StreamHelperConfig.cmake.in
  ${PROJECT_BINARY_DIR}/StreamHelperConfig.cmake INSTALL_DESTINATION ${STREAMHELPER_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/StreamHelperConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/StreamHelperConfig.cmake ${PROJECT_BINARY_DIR}/StreamHelperConfigVersion.cmake
  DESTINATION ${STREAMHELPER_CMAKE_DIR})

# pkg-config: relocatable (the prefix is found from the file's own folder).
# libStreamHelper.so links no platform library itself, so its file requires
# them (and jsoncpp) for the program to link.
file(RELATIVE_PATH mirox_pc_to_prefix "/p/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/p")
string(REGEX REPLACE "/$" "" mirox_pc_to_prefix "${mirox_pc_to_prefix}")
function(mirox_pkg_config name description requires libs cflags)
  string(CONCAT text
    "prefix=\${pcfiledir}/${mirox_pc_to_prefix}\n"
    "libdir=\${prefix}/${CMAKE_INSTALL_LIBDIR}\n"
    "includedir=\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}\n"
    "\n"
    "Name: ${name}\n"
    "Description: ${description}\n"
    "Version: ${PROJECT_VERSION}\n"
    "Requires: ${requires}\n"
    "Libs: -L\${libdir} ${libs}\n"
    "Cflags: ${cflags}\n")
  file(WRITE ${PROJECT_BINARY_DIR}/pkgconfig/${name}.pc "${text}")
  install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/${name}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()
mirox_pkg_config(mirox-infra "Platform infrastructure: threads, timers, time, logging" ""
  "-lMiroxInfra -pthread" "-I\${includedir}/Mirox -pthread")
mirox_pkg_config(mirox-memory "Platform packet memory" "mirox-infra" "-lMiroxMemory" "-I\${includedir}/Mirox")
mirox_pkg_config(mirox-component "Platform component framework" "mirox-infra" "-lMiroxComponent" "-I\${includedir}/Mirox")
mirox_pkg_config(streamhelper "Media-stream helpers: live fan-out, file and file list playback"
  "mirox-infra mirox-memory mirox-component jsoncpp" "-lStreamHelper" "-I\${includedir}/StreamHelper")
if(TARGET MiroxMediaSources)
  mirox_pkg_config(mirox-media-sources "Stream sources over FFmpeg: files, RTSP, a local encoder"
    "streamhelper" "-lMiroxMediaSources" "-I\${includedir}/StreamHelper")
endif()

install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${STREAMHELPER_DOC_DIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${STREAMHELPER_DOC_DIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples DESTINATION ${STREAMHELPER_DOC_DIR}
  PATTERN "build" EXCLUDE)

# One Debian package with everything above, installed under /usr. Its
# dependencies come from the programs' and libraries' own links
# (dpkg-shlibdeps): jsoncpp and FFmpeg's libraries.
set(CPACK_PACKAGE_NAME streamhelper)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Media-stream helpers for video-surveillance devices")
set(CPACK_PACKAGE_DESCRIPTION "A shared library of media-stream helpers (live fan-out, file and file list \
playback), stream sources over FFmpeg, the platform libraries, streamhost, the headers and the CMake package.")
set(CPACK_PACKAGE_CONTACT "StreamHelper developers <streamhelper@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The package's own libraries satisfy each other.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/Platform/Infra
  ${PROJECT_BINARY_DIR}/Platform/Memory ${PROJECT_BINARY_DIR}/Platform/Component
  ${PROJECT_BINARY_DIR}/Src ${PROJECT_BINARY_DIR}/Sources)
# libStreamHelper.so takes jsoncpp from its host; without streamhost, whose
# link names it, the package says so itself.
if(NOT TARGET streamhost)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libjsoncpp25")
else()
  # `streamhost serve` builds its pipelines from GStreamer's plugins, which
  # no link names: appsrc (base), rtph264pay and rtph265pay (good),
  # h264parse and h265parse (bad). Everything else runs without them.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, gstreamer1.0-plugins-bad")
endif()
set(CPACK_GENERATOR DEB)
include(CPack)
