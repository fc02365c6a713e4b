# Build tools that run on the build machine while the program is cross-built:
# the asset packer, built with the machine's own compiler into this build
# folder and rebuilt whenever its sources change.
include(ExternalProject)
set(_host_tools "${PROJECT_BINARY_DIR}/host-tools")
ExternalProject_Add(host_assetpack
  SOURCE_DIR "${PROJECT_SOURCE_DIR}/tools/assetpack"
  BINARY_DIR "${_host_tools}/assetpack"
  CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER}
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS "${_host_tools}/assetpack/assetpack")
set(TALLYDEN_ASSETPACK "${_host_tools}/assetpack/assetpack")
set(TALLYDEN_ASSETPACK_DEPENDS host_assetpack)
