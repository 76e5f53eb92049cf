# Builds and packages the FMUs.
#
# add_fmu(NAME <ModelIdentifier> UNIT <unit dir name> SOURCES <files...>)
#   - the shared library <ModelIdentifier>.so / .dll (no "lib" prefix),
#   - modelDescription.xml and documentation/index.html written by the
#     host-side generator of the unit from its variable table and notes,
#   - ${CMAKE_BINARY_DIR}/fmus/<ModelIdentifier>.fmu (zip) holding both,
#     binaries under binaries/linux64 or binaries/win64.

if(WIN32)
  set(FMU_PLATFORM win64)
else()
  set(FMU_PLATFORM linux64)
endif()

# The model-description generators run on the build machine. In a native
# build they are ordinary targets; a cross build compiles them with the host
# compiler as a separate project.
macro(fmu_host_tools)
  if(CMAKE_CROSSCOMPILING)
    include(ExternalProject)
    set(FMU_HOST_TOOLS_DIR ${CMAKE_BINARY_DIR}/host-tools)
    ExternalProject_Add(fmu_host_tools
      SOURCE_DIR ${CMAKE_SOURCE_DIR}/tools
      BINARY_DIR ${FMU_HOST_TOOLS_DIR}
      CMAKE_ARGS -DCMAKE_CXX_COMPILER=${FMU_HOST_CXX} -DCMAKE_BUILD_TYPE=Release
      INSTALL_COMMAND ""
      BUILD_ALWAYS ON
      BUILD_BYPRODUCTS ${FMU_HOST_TOOLS_DIR}/fmu_md_tilsen ${FMU_HOST_TOOLS_DIR}/fmu_md_bexley
                       ${FMU_HOST_TOOLS_DIR}/fmu_md_harlow)
  else()
    add_subdirectory(${CMAKE_SOURCE_DIR}/tools ${CMAKE_BINARY_DIR}/tools)
  endif()
endmacro()

function(add_fmu)
  cmake_parse_arguments(F "" "NAME;UNIT" "SOURCES" ${ARGN})
  add_library(${F_NAME} SHARED ${F_SOURCES})
  set_target_properties(${F_NAME} PROPERTIES PREFIX "" OUTPUT_NAME ${F_NAME}
                        LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib
                        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
  target_link_libraries(${F_NAME} PRIVATE fmu_runtime)
  if(MINGW)
    # A self-contained DLL: no libstdc++/libgcc/winpthread DLLs next to it.
    target_link_options(${F_NAME} PRIVATE -static -static-libgcc -static-libstdc++)
  elseif(NOT APPLE)
    target_link_options(${F_NAME} PRIVATE -Wl,--no-undefined)
  endif()

  set(stage ${CMAKE_BINARY_DIR}/fmus/stage/${F_NAME})
  set(md ${stage}/modelDescription.xml)
  if(CMAKE_CROSSCOMPILING)
    set(gen ${FMU_HOST_TOOLS_DIR}/fmu_md_${F_UNIT})
    # The file as well as the target: a rebuilt generator rewrites the
    # description.
    set(gen_dep fmu_host_tools ${gen})
  else()
    set(gen $<TARGET_FILE:fmu_md_${F_UNIT}>)
    set(gen_dep fmu_md_${F_UNIT})
  endif()
  set(doc ${stage}/documentation/index.html)
  add_custom_command(OUTPUT ${md} ${doc}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${stage}/documentation
    COMMAND ${gen} ${md} ${doc}
    DEPENDS ${gen_dep}
    COMMENT "Generating modelDescription.xml and documentation/index.html of ${F_NAME}")

  set(copy_extra "")
  set(extra_dep "")
  if(FMU_EXTRA_WIN64_DIR AND NOT FMU_PLATFORM STREQUAL "win64")
    set(copy_extra
      COMMAND ${CMAKE_COMMAND} -DSRC=${FMU_EXTRA_WIN64_DIR}/${F_NAME}.dll -DDST=${stage}/binaries/win64
              -P ${CMAKE_SOURCE_DIR}/cmake/CopyIfExists.cmake)
    # A rebuilt DLL repackages the .fmu (when it was there at configure time).
    if(EXISTS ${FMU_EXTRA_WIN64_DIR}/${F_NAME}.dll)
      set(extra_dep ${FMU_EXTRA_WIN64_DIR}/${F_NAME}.dll)
    endif()
  endif()
  set(fmu ${CMAKE_BINARY_DIR}/fmus/${F_NAME}.fmu)
  add_custom_command(OUTPUT ${fmu}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage}/binaries
    COMMAND ${CMAKE_COMMAND} -E make_directory ${stage}/binaries/${FMU_PLATFORM}
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${F_NAME}> ${stage}/binaries/${FMU_PLATFORM}/
    ${copy_extra}
    COMMAND ${CMAKE_COMMAND} -E rm -f ${fmu}
    COMMAND ${CMAKE_COMMAND} -E chdir ${stage} ${CMAKE_COMMAND} -E tar cf ${fmu} --format=zip
            modelDescription.xml documentation binaries
    DEPENDS ${F_NAME} ${md} ${doc} ${extra_dep}
    COMMENT "Packaging ${F_NAME}.fmu")
  add_custom_target(${F_NAME}_fmu ALL DEPENDS ${fmu})
endfunction()
